/*
 * Exercises the directory lock on temporary directories: shared holders coexist, an exclusive
 * request has to wait for them and says so in a warning, and a failed acquire leaves no
 * descriptor. A pending signal cuts the wait short, because the thread that would wait is also the
 * one that holds the shared locks.
 */
#include "platform/directory_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/interrupt.h"
#include "testing/test_files.h"

namespace {

using Mode = DirectoryLock::Mode;

TEST(DirectoryLock, ReadersShareAWriterWaitsAndIsToldSo) {
  TempDir dir;
  DirectoryLock first, second, writer;
  std::string err, warning;
  ASSERT_TRUE(first.acquire(dir.path(), Mode::kShared, &err, &warning)) << err;
  ASSERT_TRUE(second.acquire(dir.path(), Mode::kShared, &err, &warning)) << err;
  EXPECT_EQ(warning, "");
  // A pending termination signal ends the wait that would otherwise follow.
  setPendingSignal(SIGHUP);
  EXPECT_FALSE(writer.acquire(dir.path(), Mode::kExclusive, &err, &warning));
  clearPendingSignal();
  EXPECT_EQ(err, "interrupted by SIGHUP");
  EXPECT_EQ(warning, "waited for another sectormap run using '" + dir.path() + "'");
  first.release();
  second.release();
  warning.clear();
  // The interrupted attempt leaves `writer` usable: once both readers are gone, the same object
  // gets the lock without a warning.
  EXPECT_TRUE(writer.acquire(dir.path(), Mode::kExclusive, &err, &warning)) << err;
  EXPECT_EQ(warning, "");
  EXPECT_TRUE(writer.change(Mode::kShared, &err, &warning)) << err;
  EXPECT_TRUE(first.acquire(dir.path(), Mode::kShared, &err, &warning)) << err;
}

TEST(DirectoryLock, AMissingDirectoryIsRefused) {
  TempDir dir;
  DirectoryLock lock;
  std::string err, warning;
  EXPECT_FALSE(lock.acquire(dir.file("none"), Mode::kShared, &err, &warning));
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
