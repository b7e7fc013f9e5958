/*
 * Drives a FileSetCommit through begin, staging and then commit, discard or destruction, and
 * judges it by the file contents and directory listing left behind. Each test works in a TempDir
 * of its own. The interrupted commit is played out in a forked child, so the hook and its counter
 * change only that process, while the directory is shared with the parent.
 */
#include "platform/file_set_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/wait.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/system_calls.h"
#include "testing/test_files.h"

namespace {

namespace fs = std::filesystem;
using Durability = FileSetCommit::Durability;
using Result = FileSetCommit::Result;

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Sorted because directory_iterator promises no order. Dot files are listed too, so a leftover
// temporary makes a comparison fail.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Stages `texts` under `names`; false on the first failure.
bool stage(FileSetCommit& set, const std::vector<std::string>& texts, std::string* err) {
  // Index i is the place of the name in the list given to begin; fewer texts than names leave the
  // last names unstaged.
  for (size_t i = 0; i < texts.size(); ++i) {
    const int fd = set.create(i, err);
    if (fd < 0 || !set.write(i, fd, texts[i].data(), texts[i].size(), err) || !set.finish(i, fd, err)) return false;
  }
  return true;
}

TEST(FileSetCommit, NothingAppearsBeforeTheCommitAndEverythingAfterIt) {
  for (const Durability durability : {Durability::kSyncFileSystem, Durability::kSyncEachFile}) {
    TempDir dir;
    ASSERT_TRUE(writeBytes(dir.file("a"), bytesOf("old a")));
    FileSetCommit set;
    size_t failed = 0;
    std::string err, warning;
    ASSERT_TRUE(set.begin(dir.path(), {"a", "b"}, durability, &failed, &err, &warning)) << err;
    ASSERT_TRUE(stage(set, {"new a", "new b"}, &err)) << err;
    EXPECT_EQ(readBytes(dir.file("a")), bytesOf("old a"));
    EXPECT_FALSE(fileExists(dir.file("b")));
    EXPECT_EQ(set.commit(&failed, &err, &warning), Result::kDone) << err;
    EXPECT_EQ(readBytes(dir.file("a")), bytesOf("new a"));
    EXPECT_EQ(readBytes(dir.file("b")), bytesOf("new b"));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(warning, "");
  }
}

TEST(FileSetCommit, AnAbandonedSetRemovesOnlyWhatItStaged) {
  TempDir dir;
  ASSERT_TRUE(writeBytes(dir.file("a"), bytesOf("old a")));
  {
    // The inner scope ends without a commit, so the destructor has run before the directory is
    // checked. Only two of the three names are staged, which covers a set given up halfway.
    FileSetCommit set;
    size_t failed = 0;
    std::string err, warning;
    ASSERT_TRUE(set.begin(dir.path(), {"a", "b", "c"}, Durability::kSyncFileSystem, &failed, &err, &warning));
    ASSERT_TRUE(stage(set, {"new a", "new b"}, &err)) << err;
  }
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(readBytes(dir.file("a")), bytesOf("old a"));
}

TEST(FileSetCommit, BadNamesAreRefusedWithTheirIndex) {
  TempDir dir;
  fs::create_directory(dir.file("d"));
  const std::string tooLong(256, 'n');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not a file name"}, {"..", "not a file name"}, {"x/y", "not a file name"},
      {tooLong, "the name is 256 bytes long; the file system allows 255"}, {"d", "a directory is in the way"}};
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    FileSetCommit set;
    size_t failed = 0;
    std::string err, warning;
    // The good name comes first, so an index of 1 can't be the initial 0 left untouched.
    EXPECT_FALSE(set.begin(dir.path(), {"ok", name}, Durability::kSyncFileSystem, &failed, &err, &warning));
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(err, reason);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"d"}));
  }
}

int renames = 0;
int stopAtSecondRename(SystemCall call, const char*) {
  // The && counts renames only, so the process ends on entry to the second one with the first
  // already done. _exit runs no destructors, so the staged files stay as a killed run would leave
  // them.
  if (call == SystemCall::kRename && ++renames == 2) ::_exit(0);
  return 0;
}

TEST(FileSetCommit, ACommitStoppedBetweenItsRenamesIsFinishedByTheNextOneThere) {
  TempDir dir;
  ASSERT_TRUE(writeBytes(dir.file("a"), bytesOf("old a")));
  ASSERT_TRUE(writeBytes(dir.file("b"), bytesOf("old b")));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setSystemCallHook(stopAtSecondRename);
    FileSetCommit set;
    size_t failed = 0;
    std::string err, warning;
    if (set.begin(dir.path(), {"a", "b"}, Durability::kSyncFileSystem, &failed, &err, &warning) &&
        stage(set, {"new a", "new b"}, &err))
      set.commit(&failed, &err, &warning);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Status 0 comes only from the hook; 1 means the child got past the commit or failed before it.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readBytes(dir.file("a")), bytesOf("new a"));
  EXPECT_EQ(readBytes(dir.file("b")), bytesOf("old b"));  // a mix, until the next run

  FileSetCommit next;
  size_t failed = 0;
  std::string err, warning;
  ASSERT_TRUE(next.begin(dir.path(), {"c"}, Durability::kSyncEachFile, &failed, &err, &warning)) << err;
  EXPECT_EQ(warning, "finished an interrupted save of 2 files in '" + dir.path() + "'");
  // Nothing was staged or committed through this set, so the new b below can only come from begin
  // finishing the earlier one.
  next.discard();
  EXPECT_EQ(readBytes(dir.file("b")), bytesOf("new b"));
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a", "b"}));
}

}  // namespace

namespace {

TEST(FileSetCommit, TemporariesNoRunOwnsAreRemovedByTheNextCommit) {
  TempDir dir;
  ASSERT_TRUE(writeBytes(dir.file(".smtmp-Ab12Cd"), bytesOf("left by a killed run")));
  // Lacks the dash after .smtmp, so it must survive and stay out of the count of 1.
  ASSERT_TRUE(writeBytes(dir.file(".smtmpx"), bytesOf("not ours")));
  FileSetCommit set;
  size_t failed = 0;
  std::string err, warning;
  ASSERT_TRUE(set.begin(dir.path(), {"a"}, Durability::kSyncEachFile, &failed, &err, &warning)) << err;
  set.discard();
  EXPECT_EQ(warning, "removed 1 temporary file that an earlier run left in '" + dir.path() + "'");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".smtmpx"}));
}

}  // namespace
