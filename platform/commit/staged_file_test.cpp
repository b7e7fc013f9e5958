#include "platform/commit/staged_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/wait.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/commit/replacing_file.h"
#include "platform/commit/system_calls.h"
#include "testing/test_files.h"
#include "testing/warning_text.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Success, or a failure that shows the reason.
::testing::AssertionResult succeeded(const Status& status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.reason();
}

// Names in the directory other than `except`: temporaries would show here.
std::vector<std::string> othersIn(const std::string& dir, const std::string& except) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename() != except) names.push_back(entry.path().filename().string());
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t defaultMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

TEST(StagedFile, NewFileAppearsCompleteOnlyAtCommit) {
  TempDir dir;
  const std::string target = dir.file("new.sec");
  StagedFile file;
  ASSERT_TRUE(succeeded(file.create(target)));
  ASSERT_TRUE(succeeded(file.write("abc", 3)));
  ASSERT_TRUE(succeeded(file.write("def", 3)));
  EXPECT_FALSE(fileExists(target));
  ASSERT_TRUE(succeeded(file.finish()));
  EXPECT_FALSE(fileExists(target));
  ASSERT_TRUE(succeeded(file.commit()));
  EXPECT_EQ(readBytes(target), bytesOf("abcdef"));
  EXPECT_EQ(modeOf(target), defaultMode());
  EXPECT_TRUE(othersIn(dir.path(), "new.sec").empty());
}

TEST(StagedFile, AbandonedFileLeavesNothingBehind) {
  TempDir dir;
  {
    StagedFile finished;
    ASSERT_TRUE(succeeded(finished.create(dir.file("a"))));
    ASSERT_TRUE(succeeded(finished.write("x", 1)));
    ASSERT_TRUE(succeeded(finished.finish()));
  }
  {
    StagedFile open;
    ASSERT_TRUE(succeeded(open.create(dir.file("b"))));
    ASSERT_TRUE(succeeded(open.write("y", 1)));
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// An existing file is replaced only at commit, keeping its permissions
// without setuid and setgid.
TEST(StagedFile, ExistingFileIsReplacedOnlyAtCommit) {
  for (const mode_t mode : {mode_t{0640}, mode_t{04755}, mode_t{02750}}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string target = dir.file("old.sec");
    ASSERT_TRUE(writeBytes(target, bytesOf("old")));
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    StagedFile file;
    ASSERT_TRUE(succeeded(file.create(target)));
    ASSERT_TRUE(succeeded(file.write("new", 3)));
    ASSERT_TRUE(succeeded(file.finish()));
    EXPECT_EQ(readBytes(target), bytesOf("old"));
    ASSERT_TRUE(succeeded(file.commit()));
    EXPECT_EQ(readBytes(target), bytesOf("new"));
    EXPECT_EQ(modeOf(target), mode & 0777u);
    EXPECT_TRUE(othersIn(dir.path(), "old.sec").empty());
  }
}

TEST(StagedFile, LinkIsReplacedAsALinkWithAWarning) {
  TempDir dir;
  ASSERT_TRUE(writeBytes(dir.file("elsewhere"), bytesOf("keep")));
  fs::create_symlink(dir.file("elsewhere"), dir.file("out.bmp"));
  Warnings warning;
  ASSERT_TRUE(succeeded(writeFileSafely(dir.file("out.bmp"), "new", 3, &warning)));
  EXPECT_FALSE(fs::is_symlink(dir.file("out.bmp")));
  EXPECT_EQ(readBytes(dir.file("out.bmp")), bytesOf("new"));
  EXPECT_EQ(readBytes(dir.file("elsewhere")), bytesOf("keep"));
  EXPECT_NE(warningText(warning).find("symbolic link"), std::string::npos) << warningText(warning);
}

// The warning of a replaced link is one warning, after those told before
// it, even where the name holds a line feed.
TEST(StagedFile, LinkReplacedIsOneWarningAfterThoseToldBefore) {
  TempDir dir;
  ASSERT_TRUE(writeBytes(dir.file("elsewhere"), bytesOf("keep")));
  const std::string link = dir.file("out\nnext.bmp");
  fs::create_symlink(dir.file("elsewhere"), link);
  Warnings warnings;
  warnings.add("told before");
  ASSERT_TRUE(succeeded(writeFileSafely(link, "new", 3, &warnings)));
  EXPECT_EQ(warnings.lines(),
            (std::vector<std::string>{"told before", "'" + link + "' was a symbolic link; it was replaced by the new file, "
                                                                   "the link's target is untouched"}));
  EXPECT_EQ(readBytes(dir.file("elsewhere")), bytesOf("keep"));
}

TEST(StagedFile, DeviceIsWrittenInPlace) {
  EXPECT_TRUE(succeeded(writeFileSafely("/dev/null", "x", 1)));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// /dev/stdout redirected to a file is a link to /proc/self/fd/1 that leads
// to a regular file: the output goes through the descriptor, after what the
// descriptor holds, and the link stays.
TEST(StagedFile, NameOfAnOwnDescriptorIsWrittenThroughIt) {
  TempDir dir;
  const std::string redirected = dir.file("redirected");
  const int fd = ::open(redirected.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "echo;", 5), 5);
  const std::string number = std::to_string(fd);
  fs::create_symlink("/proc/self/fd/" + number, dir.file("stdout"));
  for (const std::string& name : {dir.file("stdout"), "/dev/fd/" + number, "/proc/self/fd/" + number}) {
    Warnings warning;
    EXPECT_TRUE(succeeded(writeFileSafely(name, "out;", 4, &warning))) << name;
    EXPECT_EQ(warningText(warning), "") << name;
  }
  ::close(fd);
  EXPECT_EQ(readBytes(redirected), bytesOf("echo;out;out;out;"));
  EXPECT_TRUE(fs::is_symlink(dir.file("stdout")));
  EXPECT_EQ(othersIn(dir.path(), "redirected").size(), 1u);  // the link alone
}

TEST(StagedFile, DirectoryInTheWayIsRefused) {
  TempDir dir;
  fs::create_directory(dir.file("d"));
  StagedFile file;
  const Status created = file.create(dir.file("d"));
  EXPECT_FALSE(created.ok());
  EXPECT_EQ(created.reason(), "is a directory");
  EXPECT_EQ(othersIn(dir.path(), "d").size(), 0u);
}

}  // namespace

namespace {

// Another user's leftovers beside a target neither stop an export nor are
// touched by it; run as root, an export still removes no other user's file.
TEST(StagedFile, AnExportGoesOnBesideAndWithoutTouchingWhatOthersLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root to set up";
  TempDir dir;
  fs::create_directory(dir.file(".smtmp-x"));
  fs::create_directory(dir.file(".smtmp-staging"));
  const std::string sameName = dir.file(".smtmp-" + std::to_string(::geteuid()) + "-x.bmp");
  for (const std::string& name : {dir.file(".smtmp-other"), sameName})
    ASSERT_TRUE(writeBytes(name, bytesOf("not this run's")));
  for (const std::string& name : {dir.file(".smtmp-other"), sameName, dir.file(".smtmp-staging")})
    ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
  Warnings warning;
  ASSERT_TRUE(succeeded(writeFileSafely(dir.file("x.bmp"), "new", 3, &warning)));
  EXPECT_EQ(readBytes(dir.file("x.bmp")), bytesOf("new"));
  EXPECT_EQ(warningText(warning), "");
  std::vector<std::string> left = othersIn(dir.path(), "x.bmp");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".smtmp-" + std::to_string(::geteuid()) + "-x.bmp", ".smtmp-other",
                                            ".smtmp-staging", ".smtmp-x"}));
  EXPECT_EQ(readBytes(sameName), bytesOf("not this run's"));
}

// The temporary of a target whose name leaves no room for the prefix is
// named by a hash of it.
TEST(StagedFile, ATargetOfTheLongestNameIsWritten) {
  TempDir dir;
  const std::string longest(255, 'n');
  ASSERT_TRUE(succeeded(writeFileSafely(dir.file(longest), "x", 1)));
  EXPECT_EQ(othersIn(dir.path(), longest), std::vector<std::string>{});
}

int stopAtTheSync(SystemCall call, const char*) {
  if (call == SystemCall::kSyncData) ::_exit(0);  // as a kill -9 would
  return 0;
}

// A run killed during an export leaves one temporary, which the next export
// of the same target removes, once its lock shows no living run holds it.
TEST(StagedFile, TheNextExportRemovesWhatAKilledOneLeft) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setSystemCallHook(stopAtTheSync);
    (void)writeFileSafely(dir.file("x.bmp"), "half", 4);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(othersIn(dir.path(), "").size(), 1u);  // the temporary, not the target
  Warnings warning;
  ASSERT_TRUE(succeeded(writeFileSafely(dir.file("x.bmp"), "whole", 5, &warning)));
  EXPECT_EQ(othersIn(dir.path(), "x.bmp"), std::vector<std::string>{});
  EXPECT_EQ(readBytes(dir.file("x.bmp")), bytesOf("whole"));
  EXPECT_NE(warningText(warning).find("which an interrupted write of 'x.bmp' left"), std::string::npos) << warningText(warning);
}

// While the run that holds a temporary lives, another write of the same
// target leaves it alone and writes under a name of its own.
TEST(StagedFile, ATemporaryOfALivingRunIsLeftAlone) {
  TempDir dir;
  StagedFile first;
  Warnings warning;
  ASSERT_TRUE(succeeded(first.create(dir.file("x.bmp"))));
  ASSERT_TRUE(succeeded(writeFileSafely(dir.file("x.bmp"), "second", 6, &warning)));
  EXPECT_EQ(warningText(warning), "");
  ASSERT_TRUE(succeeded(first.write("first", 5)));
  ASSERT_TRUE(succeeded(first.finish()));
  ASSERT_TRUE(succeeded(first.commit()));
  EXPECT_EQ(readBytes(dir.file("x.bmp")), bytesOf("first"));
  EXPECT_EQ(othersIn(dir.path(), "x.bmp"), std::vector<std::string>{});
}

int failTheDirectorySync(SystemCall call, const char*) { return call == SystemCall::kSyncDirectory ? EIO : 0; }

// A failure after the new file is in place says so, and is a failure.
TEST(StagedFile, ADirectoryThatCannotBeSyncedIsAFailureThatSaysTheFileIsInPlace) {
  TempDir dir;
  ASSERT_TRUE(writeBytes(dir.file("x.bmp"), bytesOf("old")));
  StagedFile file;
  ASSERT_TRUE(succeeded(file.create(dir.file("x.bmp"))));
  ASSERT_TRUE(succeeded(file.write("new", 3)));
  ASSERT_TRUE(succeeded(file.finish()));
  setSystemCallHook(failTheDirectorySync);
  const Status committed = file.commit();
  setSystemCallHook(nullptr);
  EXPECT_FALSE(committed.ok());
  EXPECT_EQ(file.failure(committed.reason()), "written, but the directory could not be synced (Input/output error): the new file "
                               "is in place and a power loss may lose it");
  EXPECT_EQ(readBytes(dir.file("x.bmp")), bytesOf("new"));
}

}  // namespace

namespace {

// The wrapped calls an export has made, and the one to stop at, as a kill -9
// would stop it there.
std::atomic<int> callsMade{0};
int stopAt = -1;

int countCalls(SystemCall, const char*) {
  if (callsMade.fetch_add(1) == stopAt) ::_exit(0);
  return 0;
}

// Runs an export of `target` in a child that dies before its wrapped call
// number `step` (none: -1); true when it died there.
bool exportKilledAt(const std::string& target, int step) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    callsMade = 0;
    stopAt = step;
    setSystemCallHook(countCalls);
    (void)writeFileSafely(target, "half", 4);
    setSystemCallHook(nullptr);
    ::_exit(step < 0 ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A run killed at any step of an export leaves at most its temporary, under
// a name of the target's; the next export of the target removes it, and
// leaves another user's file under such a name and a living run's.
TEST(StagedFile, TheNextExportRemovesWhatAnExportKilledAtAnyStepLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's temporary needs root to set up";
  const std::string self = std::to_string(::geteuid());
  const std::string others = ".smtmp-" + self + ".2-x.bmp";  // the third name of x.bmp
  // How many wrapped calls a whole export makes beside the same files.
  int steps = 0;
  {
    TempDir dir;
    ASSERT_TRUE(writeBytes(dir.file("x.bmp"), bytesOf("old")));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setSystemCallHook(countCalls);
      const bool written = writeFileSafely(dir.file("x.bmp"), "half", 4).ok();
      ::_exit(written ? std::min(callsMade.load(), 255) : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    steps = WEXITSTATUS(status);
    ASSERT_GT(steps, 3);
    ASSERT_LT(steps, 255);
    ::testing::Test::RecordProperty("calls", steps);
  }
  for (int step = 0; step <= steps; ++step) {
    SCOPED_TRACE("killed before call " + std::to_string(step) + " of " + std::to_string(steps));
    TempDir dir;
    ASSERT_TRUE(writeBytes(dir.file("x.bmp"), bytesOf("old")));
    ASSERT_TRUE(writeBytes(dir.file(others), bytesOf("another user's")));
    ASSERT_EQ(::chown(dir.file(others).c_str(), 65534, 65534), 0);
    StagedFile living;
    ASSERT_TRUE(succeeded(living.create(dir.file("x.bmp"))));
    ASSERT_EQ(exportKilledAt(dir.file("x.bmp"), step < steps ? step : -1), true);
    const std::vector<uint8_t> was = readBytes(dir.file("x.bmp"));
    EXPECT_TRUE(was == bytesOf("old") || was == bytesOf("half"));
    const bool left = othersIn(dir.path(), "x.bmp").size() == 3;
    Warnings warning;
    ASSERT_TRUE(succeeded(writeFileSafely(dir.file("x.bmp"), "whole", 5, &warning)));
    EXPECT_EQ(readBytes(dir.file("x.bmp")), bytesOf("whole"));
    EXPECT_EQ(warningText(warning), left ? "removed '" + dir.file(".smtmp-" + self + ".1-x.bmp") +
                                  "', which an interrupted write of 'x.bmp' left"
                            : "");
    std::vector<std::string> names = othersIn(dir.path(), "x.bmp");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".smtmp-" + self + "-x.bmp", others}));
    EXPECT_EQ(readBytes(dir.file(others)), bytesOf("another user's"));
    ASSERT_TRUE(succeeded(living.write("living", 6)));
    ASSERT_TRUE(succeeded(living.commit()));
    EXPECT_EQ(readBytes(dir.file("x.bmp")), bytesOf("living"));
    EXPECT_EQ(othersIn(dir.path(), "x.bmp"), std::vector<std::string>{others});
  }
}

}  // namespace

namespace {

// Another user's files under every temporary name of a target block no
// export of it: the run writes under a name of its own, and touches none.
TEST(StagedFile, AnotherUsersFilesUnderEveryTemporaryNameBlockNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root to set up";
  TempDir dir;
  std::vector<std::string> planted;
  for (unsigned slot = 0; slot < kTemporarySlots; ++slot) {
    planted.push_back(temporaryNameOf("x.bmp", ::geteuid(), slot, 255));
    ASSERT_TRUE(writeBytes(dir.file(planted.back()), bytesOf("not this run's")));
    ASSERT_EQ(::chown(dir.file(planted.back()).c_str(), 65534, 65534), 0);
  }
  Warnings warning;
  ASSERT_TRUE(succeeded(writeFileSafely(dir.file("x.bmp"), "new", 3, &warning)));
  EXPECT_EQ(warningText(warning), "");
  EXPECT_EQ(readBytes(dir.file("x.bmp")), bytesOf("new"));
  std::vector<std::string> left = othersIn(dir.path(), "x.bmp");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, planted);
  for (const std::string& name : planted) EXPECT_EQ(readBytes(dir.file(name)), bytesOf("not this run's"));
}

}  // namespace
