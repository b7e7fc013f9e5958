#include "platform/commit/batch_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/commit/file_set_commit.h"
#include "platform/commit/system_calls.h"
#include "testing/test_files.h"
#include "testing/warning_text.h"

namespace {

// The seam for one test: every call seen, and kinds of calls (of one name,
// or of any when the name is empty) failed from their `from`-th time on.
struct Refusal {
  SystemCall call = SystemCall::kOpen;
  std::string name;
  int from = 1;
  int error = 0;
  int matches = 0;
};
std::mutex seamMutex;
std::vector<std::pair<SystemCall, std::string>> trace;
std::vector<Refusal> refusals;

int seamHook(SystemCall call, const char* name) {
  std::lock_guard<std::mutex> hold(seamMutex);
  trace.emplace_back(call, name != nullptr ? name : "");
  for (Refusal& r : refusals)
    if (call == r.call && (r.name.empty() || r.name == name) && ++r.matches >= r.from) return r.error;
  return 0;
}

// Sets the hook with `refused` for the scope.
struct SeamScope {
  explicit SeamScope(std::vector<Refusal> refused) {
    trace.clear();
    refusals = std::move(refused);
    setSystemCallHook(seamHook);
  }
  ~SeamScope() { setSystemCallHook(nullptr); }
};

std::vector<std::string> namesOf(SystemCall call) {
  std::vector<std::string> names;
  for (const auto& [c, name] : trace)
    if (c == call) names.push_back(name);
  return names;
}

size_t openDescriptors() {
  size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

std::string fileName(size_t i) { return std::string("f") + std::to_string(i); }

// `count` small files in a fresh directory, and the batch that syncs them.
struct Files {
  explicit Files(size_t count) {
    dirFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; i < count; ++i) EXPECT_TRUE(writeBytes(dir.file(fileName(i)), {uint8_t(i)}));
    batch.count = count;
    batch.name = fileName;
    batch.open = [this](size_t, const char* name) { return sys::openAt(dirFd, name, O_RDONLY | O_CLOEXEC); };
    batch.queueName = "queue";
  }
  ~Files() { ::close(dirFd); }
  TempDir dir;
  int dirFd = -1;
  BatchFiles batch;
};

TEST(BatchSync, SyncsEveryFileOnceInOrderAndClosesWhatItOpened) {
  for (const unsigned depth : {1u, 7u, 64u}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    Files files(40);
    const size_t before = openDescriptors();
    BatchFailure failure;
    SeamScope scope({});
    ASSERT_EQ(syncDataInBatch(files.batch, depth, 4, &failure), BatchSync::kSynced);
    std::vector<std::string> expected;
    for (size_t i = 0; i < 40; ++i) expected.push_back(fileName(i));
    EXPECT_EQ(namesOf(SystemCall::kSyncData), expected);
    EXPECT_EQ(namesOf(SystemCall::kOpen), expected);
    // At least one wait for each full queue.
    EXPECT_GE(namesOf(SystemCall::kSyncQueue).size(), 1 + (40 + depth - 1) / depth);
    EXPECT_EQ(openDescriptors(), before);
  }
}

TEST(BatchSync, AFailureIsReportedWithItsFileAndStopsTheRest) {
  struct Case {
    Refusal refusal;
    BatchSync result;
    size_t index;
    int error;
    size_t synced;  // files whose sync was started (or asked for)
  };
  const std::vector<Case> cases = {
      {{SystemCall::kSyncData, "f17", 1, EIO}, BatchSync::kFailed, 17, EIO, 18},
      {{SystemCall::kOpen, "f5", 1, EACCES}, BatchSync::kFailed, 5, EACCES, 5},
      {{SystemCall::kSyncQueue, "", 1, EIO}, BatchSync::kFailed, BatchFailure::kQueueFailed, EIO, 0},
      {{SystemCall::kSyncQueue, "", 2, EINTR}, BatchSync::kFailed, BatchFailure::kQueueFailed, EINTR, 8},
      // Where the kernel has no asynchronous syncs, or no room for a queue.
      {{SystemCall::kSyncQueue, "", 1, ENOSYS}, BatchSync::kUnsupported, 0, 0, 0},
      {{SystemCall::kSyncQueue, "", 1, EAGAIN}, BatchSync::kUnsupported, 0, 0, 0},
      {{SystemCall::kSyncData, "f0", 1, EINVAL}, BatchSync::kUnsupported, 0, 0, 1},
      // A refusal of a later file drains those started and leaves it to the caller.
      {{SystemCall::kSyncData, "f3", 1, EINVAL}, BatchSync::kUnsupported, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal.name + " errno " + std::to_string(c.refusal.error));
    Files files(30);
    const size_t before = openDescriptors();
    BatchFailure failure;
    BatchSync result;
    {
      SeamScope scope({c.refusal});
      result = syncDataInBatch(files.batch, 8, 4, &failure);
    }
    EXPECT_EQ(result, c.result);
    if (c.result == BatchSync::kFailed) {
      EXPECT_EQ(failure.index, c.index);
      EXPECT_EQ(failure.error, c.error);
    }
    EXPECT_EQ(namesOf(SystemCall::kSyncData).size(), c.synced);
    EXPECT_EQ(openDescriptors(), before);
  }
}

// More than one queue's files: each range of files on its own thread, and
// a failure in a later range stops neither the earlier ones nor its report.
TEST(BatchSync, ManyFilesGoThroughSeveralQueuesAndTheLowestFailureIsReported) {
  Files files(600);  // three queues of 200 files on up to four threads
  const size_t before = openDescriptors();
  {
    SeamScope scope({});
    BatchFailure failure;
    ASSERT_EQ(syncDataInBatch(files.batch, 64, 4, &failure), BatchSync::kSynced);
    std::vector<std::string> synced = namesOf(SystemCall::kSyncData);
    std::sort(synced.begin(), synced.end());
    std::vector<std::string> expected;
    for (size_t i = 0; i < 600; ++i) expected.push_back(fileName(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(synced, expected);
  }
  for (const size_t failing : {450u, 10u}) {
    SCOPED_TRACE(fileName(failing) + " failing");
    BatchFailure failure;
    std::vector<std::string> synced;
    {
      SeamScope scope({{SystemCall::kSyncData, fileName(failing), 1, EIO}});
      EXPECT_EQ(syncDataInBatch(files.batch, 64, 4, &failure), BatchSync::kFailed);
      synced = namesOf(SystemCall::kSyncData);
    }
    EXPECT_EQ(failure.index, failing);
    EXPECT_EQ(failure.error, EIO);
    for (size_t i = 0; i < failing; ++i)
      EXPECT_NE(std::find(synced.begin(), synced.end(), fileName(i)), synced.end()) << fileName(i);
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(BatchSync, AFileTheKernelCannotSyncAsynchronouslyLeavesTheBatchToTheCaller) {
  // A pipe has no fsync: io_submit refuses its sync with EINVAL.
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  BatchFiles batch;
  batch.count = 3;
  batch.name = fileName;
  batch.open = [&](size_t, const char*) { return ::fcntl(pipeFds[0], F_DUPFD_CLOEXEC, 0); };
  BatchFailure failure;
  EXPECT_EQ(syncDataInBatch(batch, 8, 4, &failure), BatchSync::kUnsupported);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

bool isMapFile(const std::string& name) { return name.ends_with(".sec") || name.ends_with(".mp"); }

// The commit both ways: through the queue, and with the queue refused (each
// staged file then synced the other way); files staged or made in place. A
// file whose sync fails is reported by index and reason, and nothing is put
// in place or left.
TEST(BatchSync, ACommitSyncsEachStagedFileWithOrWithoutTheQueue) {
  const MapFileNames names{"a", 2, 1};  // a000000.sec, a001000.sec, a.mp
  using Placement = FileSetCommit::Placement;
  for (const Placement placement : {Placement::kStaged, Placement::kNewInPlace})
  for (const bool queue : {true, false}) {
    for (const bool failOne : {false, true}) {
      SCOPED_TRACE(std::string(queue ? "with" : "without") + " the queue" + (failOne ? ", a001000.sec failing" : "") +
                   (placement == Placement::kNewInPlace ? ", in place" : ", staged"));
      TempDir dir;
      FileSetCommit set;
      size_t failed = 0;
      Warnings warning;
      const Status begun =
          set.begin(dir.path(), names, FileSetCommit::Durability::kSyncOwnData, 1, placement, &failed, &warning);
      ASSERT_TRUE(begun.ok()) << begun.reason();
      EXPECT_EQ(set.newInPlace(), placement == Placement::kNewInPlace);
      for (size_t i = 0; i < 3; ++i) {
        Result<UniqueFd> entry = set.create(i);
        ASSERT_TRUE(entry.ok()) << entry.failure().reason;
        Status staged = set.write(i, entry.value(), "x", 1);
        if (staged.ok()) staged = set.finish(i, std::move(entry.value()));
        ASSERT_TRUE(staged.ok()) << staged.reason();
      }
      std::vector<Refusal> refused;
      if (!queue) refused.push_back({SystemCall::kSyncQueue, "", 1, ENOSYS});
      if (failOne) refused.push_back({SystemCall::kSyncData, "a001000.sec", 1, EROFS});
      FileSetCommit::Committed committed;
      std::vector<std::string> synced;
      bool queueAsked = false;
      {
        SeamScope scope(refused);
        committed = set.commit(&warning);
        for (const std::string& name : namesOf(SystemCall::kSyncData))
          if (isMapFile(name)) synced.push_back(name);
        queueAsked = !namesOf(SystemCall::kSyncQueue).empty();
      }
      EXPECT_TRUE(queueAsked);
      if (failOne) {
        EXPECT_EQ(committed.outcome, FileSetCommit::Outcome::kNothingChanged);
        EXPECT_EQ(committed.failed, 1u);
        EXPECT_EQ(committed.status.reason(), "cannot sync it: " + std::string(std::strerror(EROFS)));
        EXPECT_FALSE(fileExists(dir.file("a.mp")));
        EXPECT_FALSE(fileExists(dir.file("a000000.sec")));
      } else {
        EXPECT_EQ(committed.outcome, FileSetCommit::Outcome::kDone) << committed.status.reason();
        EXPECT_EQ(synced, (std::vector<std::string>{"a000000.sec", "a001000.sec", "a.mp"}));
        EXPECT_EQ(readBytes(dir.file("a.mp")), (std::vector<uint8_t>{'x'}));
      }
    }
  }
}

}  // namespace
