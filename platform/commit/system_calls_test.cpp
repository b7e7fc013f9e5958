/*
 * Checks that an installed hook can refuse one kind of system call while the rest go through, and
 * that removing it restores plain calls. The hook records the names it is given in `seen`, which
 * the test compares afterwards.
 */
#include "platform/commit/system_calls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

#include "testing/test_files.h"

namespace {

std::vector<std::string> seen;

int refuseWrites(SystemCall call, const char* name) {
  seen.push_back(name != nullptr ? name : "");
  return call == SystemCall::kWrite ? ENOSPC : 0;
}

TEST(SystemCalls, TheHookSeesEveryCallAndFailsTheOnesItChooses) {
  TempDir dir;
  const int d = sys::openAt(AT_FDCWD, dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(d, 0);
  seen.clear();
  setSystemCallHook(refuseWrites);
  const int fd = sys::openAt(d, "f", O_WRONLY | O_CREAT | O_EXCL, 0600);
  const ssize_t wrote = fd >= 0 ? sys::write(fd, "x", 1, "f") : 0;
  // Saved at once, since removing the hook or a later assertion may change errno.
  const int error = errno;
  setSystemCallHook(nullptr);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(wrote, -1);
  EXPECT_EQ(error, ENOSPC);
  EXPECT_EQ(seen, (std::vector<std::string>{"f", "f"}));
  // Without a hook the calls are made as they are.
  EXPECT_EQ(sys::write(fd, "xy", 2, "f"), 2);
  EXPECT_EQ(sys::close(fd, "f"), 0);
  EXPECT_EQ(readBytes(dir.file("f")), (std::vector<uint8_t>{'x', 'y'}));
  EXPECT_EQ(seen.size(), 2u);
  ::close(d);
}

}  // namespace
