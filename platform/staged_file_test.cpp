/*
 * Drives a staged write through create, write, finish and commit against real files in a temporary
 * directory, checking after each stage what stands under the target's name. Both Appear modes are
 * covered, since they differ in whether a new file shows up at finish or at commit. The helpers
 * read back permission bits and stray directory entries, so a leftover temporary file fails a test
 * even when the target's content is right.
 */
#include "platform/staged_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "testing/test_files.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Names in the directory other than `except`: temporaries would show here.
std::vector<std::string> othersIn(const std::string& dir, const std::string& except) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename() != except) names.push_back(entry.path().filename().string());
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  // The mask drops the file type bits, leaving permissions comparable with plain octal values. A
  // failed stat gives 0.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t defaultMode() {
  // umask can only be read by setting it, so it is cleared for a moment and put back. A mask of
  // 022 gives 0666 & ~022 = 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

using Appear = StagedFile::Appear;

TEST(StagedFile, NewFileAppearsCompleteAtFinishWhenAllowedElseAtCommit) {
  for (const Appear appear : {Appear::kWhenComplete, Appear::kAtCommit}) {
    SCOPED_TRACE(appear == Appear::kWhenComplete ? "when complete" : "at commit");
    TempDir dir;
    const std::string target = dir.file("new.sec");
    StagedFile file;
    std::string err;
    ASSERT_TRUE(file.create(target, &err, appear)) << err;
    ASSERT_TRUE(file.write("abc", 3, &err)) << err;
    ASSERT_TRUE(file.write("def", 3, &err)) << err;
    EXPECT_FALSE(fileExists(target));
    ASSERT_TRUE(file.finish(&err)) << err;
    EXPECT_EQ(fileExists(target), appear == Appear::kWhenComplete);
    // Commit must succeed even when finish already put the file under its name.
    ASSERT_TRUE(file.commit(&err)) << err;
    EXPECT_EQ(readBytes(target), bytesOf("abcdef"));
    EXPECT_EQ(modeOf(target), defaultMode());
    EXPECT_TRUE(othersIn(dir.path(), "new.sec").empty());
  }
}

TEST(StagedFile, AbandonedFileLeavesNothingBehind) {
  TempDir dir;
  std::string err;
  {
    // The inner block ends before the directory is checked, so the destructors do the cleanup,
    // while dir outlives them. The three objects are abandoned at different stages: finished,
    // written but unfinished, and just created.
    StagedFile finished;
    ASSERT_TRUE(finished.create(dir.file("a"), &err, Appear::kWhenComplete)) << err;
    ASSERT_TRUE(finished.write("x", 1, &err) && finished.finish(&err)) << err;
    ASSERT_TRUE(fileExists(dir.file("a")));
    StagedFile open;
    ASSERT_TRUE(open.create(dir.file("b"), &err, Appear::kWhenComplete)) << err;
    ASSERT_TRUE(open.write("y", 1, &err)) << err;
    StagedFile named;
    ASSERT_TRUE(named.create(dir.file("c"), &err)) << err;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// An existing file is replaced only at commit, keeping its permissions, and
// a name that someone else takes between create and finish is replaced the
// same way rather than refused.
TEST(StagedFile, ExistingFileIsReplacedOnlyAtCommit) {
  for (const bool takenMeanwhile : {false, true}) {
    SCOPED_TRACE(takenMeanwhile ? "taken after create" : "there before");
    TempDir dir;
    const std::string target = dir.file("old.sec");
    if (!takenMeanwhile) {
      ASSERT_TRUE(writeBytes(target, bytesOf("old")));
      ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    }
    StagedFile file;
    std::string err;
    ASSERT_TRUE(file.create(target, &err, Appear::kWhenComplete)) << err;
    if (takenMeanwhile) {
      // create() saw no target here, so finish() meets a name that was free when staging began.
      ASSERT_TRUE(writeBytes(target, bytesOf("old")));
    }
    ASSERT_TRUE(file.write("new", 3, &err) && file.finish(&err)) << err;
    EXPECT_EQ(readBytes(target), bytesOf("old"));
    ASSERT_TRUE(file.commit(&err)) << err;
    EXPECT_EQ(readBytes(target), bytesOf("new"));
    if (!takenMeanwhile) {
      // Checked only where the test set the mode itself; the other file has whatever mode
      // writeBytes gave it.
      EXPECT_EQ(modeOf(target), 0640u);
    }
    EXPECT_TRUE(othersIn(dir.path(), "old.sec").empty());
  }
}

TEST(StagedFile, DirectoryInTheWayIsRefused) {
  TempDir dir;
  fs::create_directory(dir.file("d"));
  for (const Appear appear : {Appear::kWhenComplete, Appear::kAtCommit}) {
    StagedFile file;
    std::string err;
    EXPECT_FALSE(file.create(dir.file("d"), &err, appear));
    EXPECT_EQ(err, "is a directory");
  }
  EXPECT_EQ(othersIn(dir.path(), "d").size(), 0u);
}

}  // namespace
