#ifndef SECTORMAP_PLATFORM_COMMIT_DIRECTORY_LOCK_H_
#define SECTORMAP_PLATFORM_COMMIT_DIRECTORY_LOCK_H_

// Advisory locks that keep runs of this tool on one directory apart.

#include <string>

#include "platform/failure.h"

/// An advisory lock on a directory, held on the directory itself (flock), so
/// that runs of this tool on one directory do not meet halfway: a run that
/// writes files there holds it exclusively, a run that reads a map shares it.
/// The lock goes with the process, so a lock that can be had proves that no
/// living run is writing there. Released when the object goes.
class DirectoryLock {
 public:
  enum class Mode { kShared, kExclusive };

  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  /// Opens `dir` and locks it in `mode`, waiting for another run that holds
  /// it; a wait is told once, as it begins (warnNow), so that a run that
  /// seems to hang says why. A pending termination signal ends the wait.
  /// On failure the reason is the system's words, and errno stays as the
  /// failed call left it (ENOENT: no such directory).
  Status acquire(const std::string& dir, Mode mode);

  /// Changes the lock held to `mode`. Not atomic: another run may take the
  /// lock in between, so what was seen under the old lock must be seen again.
  Status change(Mode mode);

  /// The open directory (-1 before acquire()).
  int fd() const { return fd_; }

  /// Unlocks and closes the directory.
  void release();

 private:
  Status lock(Mode mode);

  int fd_ = -1;
  std::string dir_;
};

#endif  // SECTORMAP_PLATFORM_COMMIT_DIRECTORY_LOCK_H_
