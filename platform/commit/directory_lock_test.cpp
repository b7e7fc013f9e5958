/*
 * Exercises the lock with several objects in one process and one thread. They can conflict because
 * each acquire() opens the directory anew, and flock ties a lock to that opening, not to the
 * process.
 */
#include "platform/commit/directory_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>

#include "platform/interrupt.h"
#include "platform/messages.h"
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
  // The signal is set beforehand because the readers are released further down on this same
  // thread: a wait that really blocked here would never end.
  locked = writer.acquire(dir.path(), Mode::kExclusive);
  EXPECT_FALSE(locked.ok());
  clearPendingSignal();
  EXPECT_EQ(locked.reason(), "interrupted by SIGHUP");
  EXPECT_EQ(told.str(), "sectormap: warning: waiting for another sectormap run using '" + dir.path() + "'\n");
  first.release();
  second.release();
  // Emptied so that the last check on it proves the uncontended locks below warn of nothing.
  told.str("");
  locked = writer.acquire(dir.path(), Mode::kExclusive);
  EXPECT_TRUE(locked.ok()) << locked.reason();
  locked = writer.change(Mode::kShared);
  EXPECT_TRUE(locked.ok()) << locked.reason();
  // Succeeds without waiting only if change() really gave up the exclusive lock.
  locked = first.acquire(dir.path(), Mode::kShared);
  EXPECT_TRUE(locked.ok()) << locked.reason();
  EXPECT_EQ(told.str(), "");
  disableProgress();
}

TEST(DirectoryLock, AMissingDirectoryIsRefused) {
  TempDir dir;
  DirectoryLock lock;
  const Status locked = lock.acquire(dir.file("none"), Mode::kShared);
  EXPECT_FALSE(locked.ok());
  EXPECT_EQ(locked.reason(), "No such file or directory");
  EXPECT_EQ(lock.fd(), -1);
}

TEST(DirectoryLock, WarningsAreLinesOfTheirOwn) {
  std::string warning;
  addLine(&warning, "one");
  // Neither an empty line nor a null target has any effect, so no blank line appears in the
  // result.
  addLine(&warning, "");
  addLine(&warning, "two");
  addLine(nullptr, "lost");
  EXPECT_EQ(warning, "one\ntwo");
}

}  // namespace
