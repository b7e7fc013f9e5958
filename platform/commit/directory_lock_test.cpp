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
  std::string err;
  ASSERT_TRUE(first.acquire(dir.path(), Mode::kShared, &err)) << err;
  ASSERT_TRUE(second.acquire(dir.path(), Mode::kShared, &err)) << err;
  EXPECT_EQ(told.str(), "");
  // The wait is told as it begins; a pending termination signal ends it.
  setPendingSignal(SIGHUP);
  EXPECT_FALSE(writer.acquire(dir.path(), Mode::kExclusive, &err));
  clearPendingSignal();
  EXPECT_EQ(err, "interrupted by SIGHUP");
  EXPECT_EQ(told.str(), "sectormap: warning: waiting for another sectormap run using '" + dir.path() + "'\n");
  first.release();
  second.release();
  told.str("");
  EXPECT_TRUE(writer.acquire(dir.path(), Mode::kExclusive, &err)) << err;
  EXPECT_TRUE(writer.change(Mode::kShared, &err)) << err;
  EXPECT_TRUE(first.acquire(dir.path(), Mode::kShared, &err)) << err;
  EXPECT_EQ(told.str(), "");
  disableProgress();
}

TEST(DirectoryLock, AMissingDirectoryIsRefused) {
  TempDir dir;
  DirectoryLock lock;
  std::string err;
  EXPECT_FALSE(lock.acquire(dir.file("none"), Mode::kShared, &err));
  EXPECT_EQ(err, "No such file or directory");
  EXPECT_EQ(lock.fd(), -1);
}

TEST(DirectoryLock, WarningsAreJoined) {
  std::string warning;
  addWarning(&warning, "one");
  addWarning(&warning, "two");
  addWarning(nullptr, "lost");
  EXPECT_EQ(warning, "one; two");
}

}  // namespace
