#ifndef SECTORMAP_PLATFORM_COMMIT_DIRECTORY_LOCK_H_
#define SECTORMAP_PLATFORM_COMMIT_DIRECTORY_LOCK_H_

// Advisory locks that keep runs of this tool on one directory apart.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "platform/failure.h"

/// The name of this user's lock file in a directory: ".smtmp-lock-UID".
/// A lock file made where that name is taken adds "-" and 16 hex digits.
std::string lockFileNameOf(uid_t uid);

/// An advisory lock on a directory, so that runs of this tool by one user do
/// not meet halfway there: a run that writes files there holds it
/// exclusively, a run that reads a map shares it. The lock goes with the
/// process, so a lock that can be had proves that no living run of this user
/// is writing there. Released when the object goes.
///
/// It is an flock on a file in the directory that only this user can open
/// (lockFileNameOf: regular, this user's, one name, mode 0600, checked on
/// what was opened), not on the directory, which anyone who may list it can
/// lock: no other user can take it, so none can make a run wait, and nothing
/// another user placed is opened, written through or waited on. Runs of
/// different users do not keep each other apart. The last run to let go
/// removes the file; one waiting on it then finds it gone and starts again.
///
/// Another user may take the name first, though, and in a sticky directory
/// for good. A run that finds it taken locks every lock file of its user's
/// beside it, making one under a random name where there is none (and says
/// so once), and goes on only if, all of them locked, the same files are
/// there and the name is still taken. A run that makes the lock file under
/// its name holds it exclusively until it has locked whatever such files it
/// then finds; a run that finds it just locks it. So the directory is listed
/// only while the name is or has just been taken, never in a directory only
/// this user may write in, where no one else can take it. Where this user
/// can make no file, no run of this user writes there: a load goes on
/// without a file to lock.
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
  /// On failure the reason is the system's words; kNotFound where there is
  /// no such directory (or it went meanwhile).
  Status acquire(const std::string& dir, Mode mode);

  /// Changes the lock held to `mode`. Not atomic: another run may take the
  /// lock in between, so what was seen under the old lock must be seen again.
  Status change(Mode mode);

  /// The open directory (-1 before acquire()).
  int fd() const { return fd_; }

  /// Unlocks and closes the directory.
  void release();

 private:
  /// One lock file of this user's: as listed (`fd` -1), or open.
  struct Held {
    std::string name;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Held& other) const {
      return name == other.name && device == other.device && inode == other.inode;
    }
  };

  /// This user's lock files in `dirFd`, in name order; `*taken`: something
  /// else stands at `usual`, which `*there` describes; the failure (the
  /// system's words) when the directory cannot be read.
  static Status listOwn(int dirFd, const std::string& usual, std::vector<Held>* own, bool* taken, struct stat* there);
  /// The lock file `file` was listed as, open; -1 where it is gone.
  static int openListed(int dirFd, const Held& file);

  Status lock(Mode mode);
  /// Makes and opens the lock file `name` (nothing where it exists;
  /// `*lockless` where this user can make no file there).
  Status make(const std::string& name, Mode mode, bool* lockless);
  /// Opens the lock file `file` was listed as; false where it is gone.
  bool take(const Held& file);
  bool stillThere(const Held& held) const;
  std::vector<Held> heldFiles() const;
  Status collectOthers(const std::string& usual, Mode asked, bool* told);
  Status lockAll(Mode mode, Mode asked, bool* told);
  Status lockOne(Held& held, Mode mode, Mode asked, bool* told);
  /// Closes the lock files; `remove`: each that no other run holds goes too.
  void drop(bool remove);

  int fd_ = -1;
  std::string dir_;
  std::vector<Held> held_;
};

#endif  // SECTORMAP_PLATFORM_COMMIT_DIRECTORY_LOCK_H_
