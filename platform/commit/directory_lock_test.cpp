#include "platform/commit/directory_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/interrupt.h"
#include "platform/progress.h"
#include "testing/test_files.h"

namespace {

using Mode = DirectoryLock::Mode;

TEST(DirectoryLock, ReadersShareAWriterWaitsAndIsToldSo) {
  TempDir dir;
  std::ostringstream told;
  enableProgress({&told, false, 80});
  DirectoryLock first, second, writer;
  Status locked = first.acquire(dir.path(), Mode::kShared);
  ASSERT_TRUE(locked.ok()) << locked.reason();
  locked = second.acquire(dir.path(), Mode::kShared);
  ASSERT_TRUE(locked.ok()) << locked.reason();
  EXPECT_EQ(told.str(), "");
  // The wait is told as it begins; a pending termination signal ends it.
  setPendingSignal(SIGHUP);
  locked = writer.acquire(dir.path(), Mode::kExclusive);
  EXPECT_FALSE(locked.ok());
  clearPendingSignal();
  EXPECT_EQ(locked.reason(), "interrupted by SIGHUP");
  EXPECT_EQ(told.str(), "sectormap: warning: waiting for another sectormap run using '" + dir.path() + "'\n");
  first.release();
  second.release();
  told.str("");
  locked = writer.acquire(dir.path(), Mode::kExclusive);
  EXPECT_TRUE(locked.ok()) << locked.reason();
  locked = writer.change(Mode::kShared);
  EXPECT_TRUE(locked.ok()) << locked.reason();
  locked = first.acquire(dir.path(), Mode::kShared);
  EXPECT_TRUE(locked.ok()) << locked.reason();
  EXPECT_EQ(told.str(), "");
  disableProgress();
  writer.release();
  first.release();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the last run out removes the lock file";
}

// A save tells a missing directory by the kind: a file where the directory
// should be is none either.
TEST(DirectoryLock, AMissingDirectoryIsRefused) {
  TempDir dir;
  ASSERT_TRUE(writeBytes(dir.file("file"), std::vector<uint8_t>{1}));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.file("none"), "No such file or directory"},
      {dir.file("file"), "Not a directory"},
      {dir.file("file/below"), "Not a directory"},
  };
  for (const auto& [path, reason] : cases) {
    DirectoryLock lock;
    const Status locked = lock.acquire(path, Mode::kShared);
    ASSERT_FALSE(locked.ok()) << path;
    EXPECT_EQ(locked.reason(), reason) << path;
    EXPECT_EQ(locked.failure().code, FailureCode::kNotFound) << path;
    EXPECT_EQ(lock.fd(), -1) << path;
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 4343;

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What a name stands for, as far as a run could change it: its identity,
// owner, mode and links, and its bytes or its link's target.
std::string stateOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::string state = std::to_string(st.st_ino) + " " + std::to_string(st.st_uid) + " " +
                      std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " ";
  if (S_ISLNK(st.st_mode)) state += "-> " + fs::read_symlink(path).string();
  if (S_ISREG(st.st_mode)) {
    const std::vector<uint8_t> bytes = readBytes(path);
    state += std::string(bytes.begin(), bytes.end());
  }
  return state;
}

struct Planted {
  const char* what;  // as the warning names it
  bool needsRoot;
  void (*plant)(const TempDir& dir, const std::string& at);
};

// Something at this user's lock file's name that is not such a file: no
// wait, no failure, nothing of it changed, and the lock taken instead on a
// file of this run's still keeps runs apart, and goes with the last of them.
TEST(DirectoryLock, ANameTakenByWhatIsNotThisUsersLockFileIsPassedOver) {
  const Planted cases[] = {
      {"a FIFO of this user", false, [](const TempDir&, const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a symbolic link of this user", false,
       [](const TempDir& dir, const std::string& at) {
         ASSERT_TRUE(writeBytes(dir.file("precious"), {'p'}));
         fs::create_symlink(dir.file("precious"), at);
       }},
      {"a file of this user linked under 2 names", false,
       [](const TempDir& dir, const std::string& at) {
         ASSERT_TRUE(writeBytes(dir.file("precious"), {'p'}));
         fs::permissions(dir.file("precious"), fs::perms(0600));
         fs::create_hard_link(dir.file("precious"), at);
       }},
      {"a file of this user that others may open", false,
       [](const TempDir&, const std::string& at) {
         ASSERT_TRUE(writeBytes(at, {'x'}));
         fs::permissions(at, fs::perms(0644));
       }},
      {"a directory of this user", false, [](const TempDir&, const std::string& at) { fs::create_directory(at); }},
      {"a file of uid 4343", true,
       [](const TempDir&, const std::string& at) {
         ASSERT_TRUE(writeBytes(at, {'x'}));
         fs::permissions(at, fs::perms(0600));
         ASSERT_EQ(::chown(at.c_str(), kOther, kOther), 0);
       }},
      {"a FIFO of uid 4343", true,
       [](const TempDir&, const std::string& at) {
         ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
         ASSERT_EQ(::chown(at.c_str(), kOther, kOther), 0);
       }},
  };
  int needRoot = 0;
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) {
      ++needRoot;
      continue;
    }
    TempDir dir;
    const std::string at = dir.file(lockFileNameOf(::geteuid()));
    ASSERT_NO_FATAL_FAILURE(c.plant(dir, at));
    const std::vector<std::string> names = namesIn(dir.path());
    const std::string planted = stateOf(at), precious = stateOf(dir.file("precious"));
    std::ostringstream told;
    enableProgress({&told, false, 80});
    DirectoryLock first, second;
    Status locked = first.acquire(dir.path(), Mode::kExclusive);
    ASSERT_TRUE(locked.ok()) << locked.reason();
    const std::string start = "sectormap: warning: '" + at + "' is " + std::string(c.what) +
                              ", not this user's lock file: locking '" + at + "-";
    const std::string end = std::string("' instead, until ") +
                            (c.needsRoot ? "uid 4343 removes it" : "it is removed") + "\n";
    const std::string warning = told.str();
    ASSERT_EQ(warning.rfind(start, 0), 0u) << warning;
    ASSERT_EQ(warning.size(), start.size() + 16 + end.size()) << warning;
    EXPECT_EQ(warning.substr(start.size() + 16), end);
    const std::string own = at + "-" + warning.substr(start.size(), 16);
    EXPECT_TRUE(fs::is_regular_file(own));
    setPendingSignal(SIGHUP);
    locked = second.acquire(dir.path(), Mode::kExclusive);
    clearPendingSignal();
    EXPECT_EQ(locked.reason(), "interrupted by SIGHUP");
    const std::string waited = warning + "sectormap: warning: waiting for another sectormap run using '" + dir.path() + "'\n";
    EXPECT_EQ(told.str(), waited);
    first.release();
    locked = second.acquire(dir.path(), Mode::kShared);
    EXPECT_TRUE(locked.ok()) << locked.reason();
    second.release();
    disableProgress();
    EXPECT_EQ(told.str(), waited) << "told again";
    EXPECT_EQ(stateOf(at), planted);
    EXPECT_EQ(stateOf(dir.file("precious")), precious);
    EXPECT_EQ(namesIn(dir.path()), names);
  }
  if (needRoot > 0) GTEST_SKIP() << needRoot << " cases with a file of another user need root to set up";
}

// In a directory others may write in, the lock file made beside a taken
// name keeps a later run waiting after that name was freed: every run there
// locks all of its user's lock files.
TEST(DirectoryLock, ALockBesideATakenNameHoldsOnceTheNameIsFree) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  const std::string at = dir.file(lockFileNameOf(::geteuid()));
  ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
  std::ostringstream told;
  enableProgress({&told, false, 80});
  DirectoryLock first, second;
  Status locked = first.acquire(dir.path(), Mode::kShared);
  ASSERT_TRUE(locked.ok()) << locked.reason();
  fs::remove(at);
  told.str("");
  setPendingSignal(SIGTERM);
  locked = second.acquire(dir.path(), Mode::kExclusive);
  clearPendingSignal();
  disableProgress();
  EXPECT_EQ(locked.reason(), "interrupted by SIGTERM");
  EXPECT_EQ(told.str(), "sectormap: warning: waiting for another sectormap run using '" + dir.path() + "'\n");
  first.release();
  locked = second.acquire(dir.path(), Mode::kExclusive);
  EXPECT_TRUE(locked.ok()) << locked.reason();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{lockFileNameOf(::geteuid())});
  second.release();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
}

// Only this user's own lock file counts: a lock another run holds on the
// directory itself, as another user may, keeps no one waiting.
TEST(DirectoryLock, ALockOnTheDirectoryItselfIsNoLockOfThisUsers) {
  TempDir dir;
  const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::ostringstream told;
  enableProgress({&told, false, 80});
  DirectoryLock lock;
  const Status locked = lock.acquire(dir.path(), Mode::kExclusive);
  disableProgress();
  ::close(held);
  EXPECT_TRUE(locked.ok()) << locked.reason();
  EXPECT_EQ(told.str(), "");
}

// Where this user can make no file, no run of this user writes: a lock in
// either mode is had without one, and nothing is left there.
TEST(DirectoryLock, ADirectoryThisUserCannotWriteIsLockedWithoutAFile) {
  TempDir dir;
  ASSERT_TRUE(writeBytes(dir.file("m.mp"), {1}));
  auto lockBoth = [&dir] {
    for (const Mode mode : {Mode::kShared, Mode::kExclusive}) {
      DirectoryLock lock;
      if (!lock.acquire(dir.path(), mode).ok() || lock.fd() < 0) return 1;
      if (namesIn(dir.path()) != std::vector<std::string>{"m.mp"}) return 2;
    }
    return 0;
  };
  if (::geteuid() == 0) {  // root writes anywhere: the reader is another user
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(::setgid(kOther) != 0 || ::setuid(kOther) != 0 ? 3 : lockBoth());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  } else {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    EXPECT_EQ(lockBoth(), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  }
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"m.mp"});
}

}  // namespace
