#include "platform/commit/file_set_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/commit/system_calls.h"
#include "testing/test_files.h"

namespace {

namespace fs = std::filesystem;
using Durability = FileSetCommit::Durability;
using Outcome = FileSetCommit::Outcome;

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Stages `texts` for the first names; the first failure.
Status stage(FileSetCommit& set, const std::vector<std::string>& texts) {
  for (size_t i = 0; i < texts.size(); ++i) {
    Result<StagedEntry> entry = set.create(i);
    if (!entry.ok()) return entry.status();
    Status staged = set.write(i, entry.value(), texts[i].data(), texts[i].size());
    if (staged.ok()) staged = set.finish(i, std::move(entry.value()));
    if (!staged.ok()) return staged;
  }
  return {};
}

// The map "a" of 2 x 1 sectors: a000000.sec, a001000.sec, a.mp.
const MapFileNames kTwoSectors{"a", 2, 1};

TEST(FileSetCommit, NothingAppearsBeforeTheCommitAndEverythingAfterIt) {
  for (const Durability durability : {Durability::kSyncFileSystem, Durability::kSyncEachFile}) {
    for (const uint32_t slots : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(slots) + " slots");
      TempDir dir;
      ASSERT_TRUE(writeBytes(dir.file("a.mp"), bytesOf("old header")));
      FileSetCommit set;
      size_t failed = 0;
      std::string warning;
      Status step = set.begin(dir.path(), kTwoSectors, durability, slots, &failed, &warning);
      ASSERT_TRUE(step.ok()) << step.reason();
      step = stage(set, {"s0", "s1", "new header"});
      ASSERT_TRUE(step.ok()) << step.reason();
      EXPECT_EQ(readBytes(dir.file("a.mp")), bytesOf("old header"));
      EXPECT_FALSE(fileExists(dir.file("a000000.sec")));
      const FileSetCommit::Committed committed = set.commit(&warning);
      EXPECT_EQ(committed.outcome, Outcome::kDone) << committed.status.reason();
      EXPECT_EQ(set.phase(), FileSetCommit::Phase::kIdle);
      EXPECT_EQ(readBytes(dir.file("a.mp")), bytesOf("new header"));
      EXPECT_EQ(readBytes(dir.file("a001000.sec")), bytesOf("s1"));
      EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.mp", "a000000.sec", "a001000.sec"}));
      EXPECT_EQ(warning, "");
    }
  }
}

TEST(FileSetCommit, AnAbandonedSetRemovesOnlyWhatItStaged) {
  TempDir dir;
  ASSERT_TRUE(writeBytes(dir.file("a.mp"), bytesOf("old")));
  fs::create_directory(dir.file(".smtmp-x"));  // not this run's
  {
    FileSetCommit set;
    size_t failed = 0;
    std::string warning;
    ASSERT_TRUE(set.begin(dir.path(), kTwoSectors, Durability::kSyncFileSystem, 4, &failed, &warning).ok());
    const Status staged = stage(set, {"s0", "s1"});
    ASSERT_TRUE(staged.ok()) << staged.reason();
  }
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".smtmp-x", "a.mp"}));
  EXPECT_EQ(readBytes(dir.file("a.mp")), bytesOf("old"));
}

TEST(FileSetCommit, BadNamesAreRefusedWithTheirIndex) {
  TempDir dir;
  fs::create_directory(dir.file("d001000.sec"));
  // Plain fields: GCC 12 at -O3 warns falsely about strings inside a table
  // of aggregates.
  struct Case {
    const char* base;
    size_t repeat;  // the base repeated this many times
    uint32_t sectorsX;
    size_t index;
    const char* reason;
  } cases[] = {{"", 1, 1, 1, "not a file name"},
               {"..", 1, 1, 1, "not a file name"},
               {"x/y", 1, 1, 1, "not a file name"},
               {"n", 246, 1, 0, "the name is 256 bytes long; the file system allows 255"},
               {"d", 1, 2, 1, "a directory is in the way"}};
  for (const Case& c : cases) {
    MapFileNames names;
    for (size_t i = 0; i < c.repeat; ++i) names.base += c.base;
    names.sectorsX = c.sectorsX;
    names.sectorsY = 1;
    SCOPED_TRACE(names.base);
    FileSetCommit set;
    size_t failed = 0;
    std::string warning;
    const Status begun = set.begin(dir.path(), names, Durability::kSyncFileSystem, 1, &failed, &warning);
    EXPECT_FALSE(begun.ok());
    EXPECT_EQ(failed, c.index);
    EXPECT_EQ(begun.reason(), c.reason);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"d001000.sec"}));
  }
}

int renames = 0;
int stopAtSecondRename(SystemCall call, const char*) {
  if (call == SystemCall::kRename && ++renames == 2) ::_exit(0);
  return 0;
}

TEST(FileSetCommit, ACommitStoppedBetweenItsRenamesIsFinishedByTheNextOneThere) {
  for (const uint32_t slots : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(slots) + " slots");
    TempDir dir;
    ASSERT_TRUE(writeBytes(dir.file("a.mp"), bytesOf("old header")));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setSystemCallHook(stopAtSecondRename);
      FileSetCommit set;
      size_t failed = 0;
      std::string warning;
      if (set.begin(dir.path(), kTwoSectors, Durability::kSyncFileSystem, slots, &failed, &warning).ok() &&
          stage(set, {"s0", "s1", "new header"}).ok())
        set.commit(&warning);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readBytes(dir.file("a000000.sec")), bytesOf("s0"));
    EXPECT_EQ(readBytes(dir.file("a.mp")), bytesOf("old header"));  // a mix, until the next run

    FileSetCommit next;
    size_t failed = 0;
    std::string warning;
    const Status begun = next.begin(dir.path(), {"c", 0, 0}, Durability::kSyncEachFile, 1, &failed, &warning);
    ASSERT_TRUE(begun.ok()) << begun.reason();
    EXPECT_EQ(warning, "finished an interrupted save of 3 files in '" + dir.path() + "'");
    next.discard();
    EXPECT_EQ(readBytes(dir.file("a.mp")), bytesOf("new header"));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.mp", "a000000.sec", "a001000.sec"}));
  }
}

// A staging directory whose run died before its journal is removed by the
// next commit there; one whose run lives (its lock held) stays.
TEST(FileSetCommit, OnlyTheStagingOfADeadRunIsRemoved) {
  TempDir dir;
  const std::string dead = dir.file(".smtmp-staging-00000000000000aa");
  const std::string living = dir.file(".smtmp-staging-00000000000000bb");
  for (const std::string& staging : {dead, living}) {
    fs::create_directory(staging);
    fs::permissions(staging, fs::perms::owner_all);
    ASSERT_TRUE(writeBytes(staging + "/a.mp", bytesOf("staged")));
  }
  const int held = ::open(living.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  FileSetCommit set;
  size_t failed = 0;
  std::string warning;
  const Status begun = set.begin(dir.path(), {"c", 0, 0}, Durability::kSyncEachFile, 1, &failed, &warning);
  ASSERT_TRUE(begun.ok()) << begun.reason();
  set.discard();
  ::close(held);
  EXPECT_EQ(warning, "removed the files of an interrupted save in '" + dir.path() +
                         "'; the files there are as they were before it");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".smtmp-staging-00000000000000bb"}));
}

}  // namespace
