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

bool DirectoryLock::acquire(const std::string& dir, Mode mode, std::string* err) {
  release();
  dir_ = dir;
  fd_ = sys::openAt(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    *err = std::strerror(errno);
    return false;
  }
  if (!lock(mode, err)) {
    const int error = errno;
    release();
    errno = error;
    return false;
  }
  return true;
}

bool DirectoryLock::change(Mode mode, std::string* err) {
  // Dropped first: two readers that both want the exclusive lock would
  // otherwise wait for each other.
  ::flock(fd_, LOCK_UN);
  return lock(mode, err);
}

bool DirectoryLock::lock(Mode mode, std::string* err) {
  const int operation = mode == Mode::kExclusive ? LOCK_EX : LOCK_SH;
  if (sys::lock(fd_, operation | LOCK_NB, dir_.c_str()) == 0) return true;
  if (errno != EWOULDBLOCK) {
    *err = std::strerror(errno);
    return false;
  }
  warnNow("waiting for another sectormap run " +
          std::string(mode == Mode::kExclusive ? "using '" : "writing into '") + dir_ + "'");
  for (;;) {
    if (pendingSignal() != 0) {
      *err = interruptionReason(pendingSignal());
      return false;
    }
    if (sys::lock(fd_, operation, dir_.c_str()) == 0) return true;
    if (errno != EINTR) {
      *err = std::strerror(errno);
      return false;
    }
  }
}

