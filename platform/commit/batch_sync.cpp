#include "platform/commit/batch_sync.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "platform/commit/system_calls.h"
#include "platform/parallel_for.h"

namespace {

// Beside a process writing gigabytes each journal commit of the file system
// can take from tens of milliseconds to seconds, so the syncs of a 64 x 64
// map must share a handful of them: all of its files in flight at once.
constexpr unsigned kMostInFlight = 4096;

// Files a queue takes: the kernel's worker pool of one processor runs about
// this many syncs at once.
constexpr size_t kFilesPerQueue = 256;

// Descriptors left to the rest of the process while a batch holds its own.
constexpr rlim_t kSpareDescriptors = 256;

bool unsupported(int error) { return error == ENOSYS || error == EINVAL || error == EPERM; }

// The queue and the descriptors of the syncs in flight; the queue ends
// first, so that no descriptor is closed under a running sync.
struct Queue {
  unsigned long id = 0;
  bool open = false;
  std::vector<int> fds;  // by index, -1 when none is open
  ~Queue() {
    if (open) sys::closeSyncQueue(id);
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

}  // namespace

unsigned batchDepth() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostInFlight;
  const rlim_t room = limit.rlim_cur > 2 * kSpareDescriptors ? limit.rlim_cur - kSpareDescriptors : limit.rlim_cur / 2;
  return static_cast<unsigned>(std::clamp<rlim_t>(room, 1, kMostInFlight));
}

namespace {

// The files [begin, end) through one queue; `lowest` is the lowest index
// that failed in any range, above which no file is started.
BatchSync syncRange(const BatchFiles& files, size_t begin, size_t end, unsigned depth, std::atomic<size_t>* lowest,
                    BatchFailure* failure) {
  depth = static_cast<unsigned>(std::clamp<size_t>(end - begin, 1, std::max(depth, 1u)));
  Queue queue;
  if (sys::openSyncQueue(depth, &queue.id, files.queueName) != 0) {
    if (unsupported(errno) || errno == EAGAIN) return BatchSync::kUnsupported;
    failure->index = BatchFailure::kQueueFailed;
    failure->error = errno;
    return BatchSync::kFailed;
  }
  queue.open = true;
  queue.fds.assign(end - begin, -1);

  size_t next = begin;   // the next file to start
  size_t inFlight = 0;
  bool stop = false;     // a failure: start no more
  bool refused = false;  // the kernel cannot sync these files asynchronously
  bool failed = false;
  auto fail = [&](size_t index, int error) {
    if (!failed || index < failure->index) {
      failure->index = index;
      failure->error = error;
    }
    failed = stop = true;
    for (size_t seen = lowest->load(); index < seen && !lowest->compare_exchange_weak(seen, index);) {
    }
  };
  // A fixed share of the queue is waited for at a time, whatever the timing
  // of the syncs, so that the calls of a batch come in the same order on
  // every run (the tests fail each in turn).
  const size_t share = std::max<size_t>(1, depth / 8);
  std::vector<sys::SyncEnded> ended(depth);
  for (;;) {
    // Start files until the queue is full, then wait for some to end.
    while (!stop && next < end && next <= lowest->load(std::memory_order_relaxed) && inFlight < depth) {
      const std::string name = files.name(next);
      const int fd = files.open(next, name.c_str());
      if (fd < 0) {
        fail(next, errno);
        break;
      }
      if (sys::startSyncData(queue.id, fd, next, name.c_str()) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EAGAIN && inFlight > 0) break;  // room comes as syncs end
        if (unsupported(error) || error == EAGAIN)
          refused = stop = true;
        else
          fail(next, error);
        break;
      }
      queue.fds[next++ - begin] = fd;
      ++inFlight;
    }
    if (inFlight == 0) break;
    const bool lastWait = stop || next == end || next > lowest->load(std::memory_order_relaxed);
    const size_t wait = lastWait ? inFlight : std::min(share, inFlight);
    if (sys::waitSyncData(queue.id, ended.data(), static_cast<int>(wait), files.queueName) != 0) {
      // What is still in flight ends when the queue does.
      failure->index = BatchFailure::kQueueFailed;
      failure->error = errno;
      return BatchSync::kFailed;
    }
    for (size_t i = 0; i < wait; ++i) {
      const size_t index = static_cast<size_t>(ended[i].tag);
      if (index < begin || index >= end || queue.fds[index - begin] < 0) continue;  // not one of ours
      ::close(queue.fds[index - begin]);
      queue.fds[index - begin] = -1;
      --inFlight;
      if (ended[i].error != 0) fail(index, ended[i].error);
    }
  }
  if (failed) return BatchSync::kFailed;
  return refused ? BatchSync::kUnsupported : BatchSync::kSynced;
}

}  // namespace

BatchSync syncDataInBatch(const BatchFiles& files, unsigned depth, unsigned threads, BatchFailure* failure) {
  if (files.count == 0) return BatchSync::kSynced;
  // The kernel runs each queue's syncs on the processor that started them,
  // a few hundred at a time: more at once take queues started on more
  // threads.
  const size_t queues = std::clamp<size_t>((files.count + kFilesPerQueue - 1) / kFilesPerQueue, 1, std::max(threads, 1u));
  const size_t chunk = (files.count + queues - 1) / queues;
  const unsigned queueDepth = std::max(1u, depth / static_cast<unsigned>(queues));
  std::vector<BatchSync> results(queues, BatchSync::kSynced);
  std::vector<BatchFailure> failures(queues);
  std::atomic<size_t> lowest{BatchFailure::kQueueFailed};
  parallelFor(files.count, chunk, static_cast<unsigned>(queues), [&](uint64_t begin, uint64_t end) {
    const size_t range = static_cast<size_t>(begin / chunk);
    results[range] = syncRange(files, static_cast<size_t>(begin), static_cast<size_t>(end), queueDepth, &lowest,
                               &failures[range]);
  });
  bool refused = false;
  bool failed = false;
  for (size_t i = 0; i < queues; ++i) {
    refused |= results[i] == BatchSync::kUnsupported;
    if (results[i] != BatchSync::kFailed || (failed && failures[i].index >= failure->index)) continue;
    *failure = failures[i];
    failed = true;
  }
  if (failed) return BatchSync::kFailed;
  return refused ? BatchSync::kUnsupported : BatchSync::kSynced;
}
