// The least a save's sync can cost here: FILES new files of SIZE bytes are
// written (their writeback started, as a save stages them) into DIR, then
// their data is synced one way, and the milliseconds of writing and of
// syncing are printed on one line.
//
//   sync_floor_bench DIR FILES SIZE [batch|each|fs] [THREADS] [WRITERS]
//
// batch: all of them at once through the kernel's queues (syncDataInBatch),
// started on THREADS threads (default 16);
// each: fdatasync of each on THREADS threads (default 1); fs: one syncfs.
// The files are written on WRITERS threads (default 1): on 8, the writing
// is the floor of a new map's staging, its names made in one directory.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/commit/batch_sync.h"
#include "platform/commit/system_calls.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

std::string fileName(size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%zu", i);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: sync_floor_bench DIR FILES SIZE [batch|each|fs] [THREADS] [WRITERS]\n");
    return 2;
  }
  const size_t files = std::strtoul(argv[2], nullptr, 10);
  const std::vector<char> bytes(std::strtoul(argv[3], nullptr, 10), 'x');
  const std::string how = argc > 4 ? argv[4] : "batch";
  const int dir = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    std::perror(argv[1]);
    return 1;
  }
  // WRITERS threads make the files at once, as a save's staging threads do;
  // every name goes into the one directory.
  const unsigned writers = argc > 6 ? std::max(1, std::atoi(argv[6])) : 1;
  const Clock::time_point start = Clock::now();
  std::atomic<size_t> nextFile{0};
  std::atomic<bool> written_ok{true};
  auto write = [&] {
    for (size_t i; (i = nextFile++) < files && written_ok;) {
      const int fd = ::openat(dir, fileName(i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 || !sys::writeAll(fd, bytes.data(), bytes.size(), "") || sys::startWriteback(fd, "") != 0)
        written_ok = false;
      if (fd >= 0) ::close(fd);
    }
  };
  {
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < writers; ++t) pool.emplace_back(write);
    write();
    for (std::thread& t : pool) t.join();
  }
  if (!written_ok) {
    std::perror("sync_floor_bench: writing");
    return 1;
  }
  const double written = msSince(start);
  const Clock::time_point syncing = Clock::now();
  bool ok = true;
  if (how == "fs") {
    ok = ::syncfs(dir) == 0;
  } else if (how == "each") {
    const unsigned threads = argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 1;
    std::atomic<size_t> next{0};
    std::atomic<bool> allOk{true};
    auto work = [&] {
      for (size_t i; (i = next++) < files;) {
        const int fd = ::openat(dir, fileName(i).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fdatasync(fd) != 0) allOk = false;
        if (fd >= 0) ::close(fd);
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    ok = allOk;
  } else {
    BatchFiles batch;
    batch.count = files;
    batch.name = fileName;
    batch.open = [dir](size_t, const char* name) { return ::openat(dir, name, O_RDONLY | O_CLOEXEC); };
    BatchFailure failure;
    const BatchSync result = syncDataInBatch(batch, batchDepth(), argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 16, &failure);
    if (result == BatchSync::kUnsupported) std::fprintf(stderr, "sync_floor_bench: no asynchronous syncs here\n");
    ok = result == BatchSync::kSynced;
  }
  if (!ok) {
    std::perror("sync_floor_bench: syncing");
    return 1;
  }
  const double synced = msSince(syncing);
  // The directory too, as a save syncs its staging directories.
  ::fsync(dir);
  std::printf("%.1f %.1f %.1f\n", written, synced, msSince(syncing));
  ::close(dir);
  return 0;
}
