/*
 * Locks a directory through flock on its own descriptor: one attempt that does not block, then, if
 * another holder is in the way, a single warning and a blocking wait. change() works on the
 * descriptor that a successful acquire() left open.
 */
#include "platform/commit/directory_lock.h"

#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <unistd.h>

#include "platform/interrupt.h"
#include "platform/progress.h"
#include "platform/commit/system_calls.h"

DirectoryLock::~DirectoryLock() { release(); }

void DirectoryLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
  fd_ = -1;
}

Status DirectoryLock::acquire(const std::string& dir, Mode mode) {
  release();
  dir_ = dir;
  fd_ = sys::openAt(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    Status opened = fail(FailureCode::kRefused, std::strerror(error));
    errno = error;
    return opened;
  }
  Status locked = lock(mode);
  if (!locked.ok()) {
    // Closing the descriptor in release() may overwrite errno, which callers read to learn why the
    // lock failed.
    const int error = errno;
    release();
    errno = error;
  }
  return locked;
}

Status DirectoryLock::change(Mode mode) {
  // Dropped first: two readers that both want the exclusive lock would
  // otherwise wait for each other.
  ::flock(fd_, LOCK_UN);
  // If this fails, the old lock is already gone, though the directory stays open.
  return lock(mode);
}

Status DirectoryLock::lock(Mode mode) {
  const int operation = mode == Mode::kExclusive ? LOCK_EX : LOCK_SH;
  if (sys::lock(fd_, operation | LOCK_NB, dir_.c_str()) == 0) return {};
  if (errno != EWOULDBLOCK) return fail(FailureCode::kRefused, std::strerror(errno));
  warnNow("waiting for another sectormap run " +
          std::string(mode == Mode::kExclusive ? "using '" : "writing into '") + dir_ + "'");
  for (;;) {
    // EINTR leads back here, so a signal that left nothing pending only resumes the wait.
    if (pendingSignal() != 0) return fail(FailureCode::kRefused, interruptionReason(pendingSignal()));
    if (sys::lock(fd_, operation, dir_.c_str()) == 0) return {};
    if (errno != EINTR) return fail(FailureCode::kRefused, std::strerror(errno));
  }
}
