#include "platform/commit/directory_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "platform/interrupt.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/progress.h"
#include "platform/commit/system_calls.h"

namespace {

// Rounds of listing and locking before the lock files are taken to keep
// changing; two are enough unless runs come and go all the time.
constexpr int kMaxRounds = 1000;

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A file that only this user can open: no one else can hold a lock on it.
bool isOwnLockFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 && (st.st_mode & 077) == 0;
}

// What stands at the lock file's name instead of one, as a warning says it.
std::string whatIsThere(const struct stat& st) {
  const bool own = st.st_uid == ::geteuid();
  if (S_ISREG(st.st_mode) && own)
    return st.st_nlink != 1 ? "a file of this user linked under " + std::to_string(st.st_nlink) + " names"
                            : "a file of this user that others may open";
  const char* kind = S_ISLNK(st.st_mode)    ? "a symbolic link"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISDIR(st.st_mode)  ? "a directory"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISREG(st.st_mode)  ? "a file"
                                            : "a device";
  return std::string(kind) + (own ? " of this user" : " of uid " + std::to_string(st.st_uid));
}

bool isHexToken(const char* text) {
  size_t n = 0;
  for (; text[n] != '\0'; ++n)
    if (!((text[n] >= '0' && text[n] <= '9') || (text[n] >= 'a' && text[n] <= 'f'))) return false;
  return n == 16;
}

std::string randomToken() {
  uint64_t token = 0;
  if (::getrandom(&token, sizeof token, 0) != sizeof token) token = reinterpret_cast<uintptr_t>(&token) ^ ::time(nullptr);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(token));
  return text;
}

struct Found {
  std::string name;
  dev_t device;
  ino_t inode;
  bool operator==(const Found&) const = default;
};

// This user's lock files in `dirFd`, in name order; `*taken` tells whether
// something else stands at the usual name, and what (`*there`). False with
// errno set when the directory cannot be read.
bool listLockFiles(int dirFd, const std::string& usual, std::vector<Found>* own, bool* taken, struct stat* there) {
  own->clear();
  *taken = false;
  const int listed = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), ::closedir);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listed);
    errno = error;
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const char* name = entry->d_name;
    if (std::strncmp(name, usual.c_str(), usual.size()) != 0) continue;
    const char* rest = name + usual.size();
    const bool isUsual = *rest == '\0';
    if (!isUsual && !(*rest == '-' && isHexToken(rest + 1))) continue;
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (isOwnLockFile(st)) {
      own->push_back({name, st.st_dev, st.st_ino});
    } else if (isUsual) {
      *taken = true;
      *there = st;
    }
    errno = 0;
  }
  if (errno != 0) return false;
  std::sort(own->begin(), own->end(), [](const Found& a, const Found& b) { return a.name < b.name; });
  return true;
}

// Opens the lock file `file` was listed as, or fails (-1) with errno set:
// ENOENT where something else took its name since.
int openLockFile(int dirFd, const Found& file) {
  int fd = ::openat(dirFd, file.name.c_str(), O_RDWR | kOpenFlags);  // NFS locks exclusively only what it may write
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::openat(dirFd, file.name.c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) {
    if (errno == ELOOP || errno == EISDIR || errno == ENXIO) errno = ENOENT;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && isOwnLockFile(st) && st.st_dev == file.device && st.st_ino == file.inode) return fd;
  ::close(fd);
  errno = ENOENT;
  return -1;
}

// What took the name is told once a process: a load and a save there take
// the lock one after the other.
bool firstTimeFor(const struct stat& dir, const struct stat& there) {
  static std::mutex mutex;
  static std::set<std::tuple<dev_t, ino_t, ino_t, time_t, long>> told;
  std::lock_guard<std::mutex> guard(mutex);
  return told.insert({dir.st_dev, dir.st_ino, there.st_ino, there.st_ctim.tv_sec, there.st_ctim.tv_nsec}).second;
}

}  // namespace

std::string lockFileNameOf(uid_t uid) { return ".smtmp-lock-" + std::to_string(uid); }

DirectoryLock::~DirectoryLock() { release(); }

void DirectoryLock::release() {
  drop(true);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void DirectoryLock::drop(bool remove) {
  for (const Held& held : held_) {
    if (held.fd < 0) continue;
    // Removed only while no other run holds it, and only if the name is
    // still this file's: one waiting for it finds it gone and starts again.
    struct stat st;
    if (remove && ::flock(held.fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(fd_, held.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == held.device &&
        st.st_ino == held.inode)
      ::unlinkat(fd_, held.name.c_str(), 0);
    ::close(held.fd);  // closing the last descriptor drops the lock
  }
  held_.clear();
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
    const int error = errno;
    release();
    errno = error;
  }
  return locked;
}

Status DirectoryLock::change(Mode mode) {
  // All dropped first: two readers that both want the exclusive lock would
  // otherwise wait for each other.
  return lock(mode);
}

Status DirectoryLock::lock(Mode mode) {
  const std::string usual = lockFileNameOf(::geteuid());
  // In a directory only this user may write in, no one else can take the
  // name or make a lock file beside it: the name alone is looked at, and
  // the directory is not listed.
  struct stat dir;
  if (::fstat(fd_, &dir) != 0) return fail(FailureCode::kRefused, std::strerror(errno));
  bool byName = dir.st_uid == ::geteuid() && (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  bool told = false;
  for (int round = 0; round < kMaxRounds; ++round) {
    drop(false);
    if (round > 0 && pendingSignal() != 0) return fail(FailureCode::kRefused, interruptionReason(pendingSignal()));
    std::vector<Found> found;
    bool taken = false;
    struct stat there;
    if (byName) {
      if (::fstatat(fd_, usual.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        taken = !isOwnLockFile(there);
        if (!taken) found.push_back({usual, there.st_dev, there.st_ino});
      } else if (errno != ENOENT) {
        return fail(FailureCode::kRefused, std::strerror(errno));
      }
      byName = !taken;  // something in the way: from here on as anywhere else
    }
    if (!byName && !listLockFiles(fd_, usual, &found, &taken, &there))
      return fail(FailureCode::kRefused, std::strerror(errno));
    bool changed = false;
    for (const Found& file : found) {
      held_.push_back({file.name, -1, file.device, file.inode});
      held_.back().fd = openLockFile(fd_, file);
      if (held_.back().fd >= 0) continue;
      if (errno != ENOENT) return fail(FailureCode::kRefused, std::strerror(errno));
      changed = true;  // replaced or gone since it was listed
      break;
    }
    if (changed) continue;
    if (held_.empty()) {
      const std::string name = taken ? usual + "-" + randomToken() : usual;
      held_.push_back({name, -1, 0, 0});
      const int fd = sys::openAt(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      // No run of this user can write where it cannot make a file, so there
      // is nothing to keep apart; a load does not fail for want of a lock.
      if (fd < 0 && (mode == Mode::kShared || errno == EACCES || errno == EPERM || errno == EROFS)) {
        held_.clear();
        return {};
      }
      if (fd < 0) return fail(FailureCode::kRefused, std::strerror(errno));
      held_.back().fd = fd;
      struct stat st;
      if (::fstat(fd, &st) != 0) return fail(FailureCode::kRefused, std::strerror(errno));
      held_.back().device = st.st_dev;
      held_.back().inode = st.st_ino;
      if (taken && firstTimeFor(dir, there))
        warnNow(quoted(joinPath(dir_, usual)) + " is " + whatIsThere(there) + ", not this user's lock file: locking " +
                quoted(joinPath(dir_, name)) + " instead, until " +
                (there.st_uid == ::geteuid() ? std::string("it is removed")
                                             : "uid " + std::to_string(there.st_uid) + " removes it"));
    }
    if (Status all = lockAll(mode, &told); !all.ok()) return all;
    // All of them locked, the files there must be exactly those locked: a
    // run that let go of one may have removed it, and one that listed none
    // may have made one meanwhile.
    std::vector<Found> now;
    if (byName) {
      struct stat st;
      if (::fstatat(fd_, usual.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && isOwnLockFile(st))
        now.push_back({usual, st.st_dev, st.st_ino});
    } else if (!listLockFiles(fd_, usual, &now, &taken, &there)) {
      return fail(FailureCode::kRefused, std::strerror(errno));
    }
    std::vector<Found> locked;
    for (const Held& held : held_) locked.push_back({held.name, held.device, held.inode});
    if (now == locked) return {};
  }
  return fail(FailureCode::kRefused, "the lock files of this user there keep changing");
}

Status DirectoryLock::lockAll(Mode mode, bool* told) {
  const int operation = mode == Mode::kExclusive ? LOCK_EX : LOCK_SH;
  for (const Held& held : held_) {
    if (sys::lock(held.fd, operation | LOCK_NB, held.name.c_str()) == 0) continue;
    if (errno != EWOULDBLOCK) return fail(FailureCode::kRefused, std::strerror(errno));
    if (!*told)
      warnNow("waiting for another sectormap run " +
              std::string(mode == Mode::kExclusive ? "using '" : "writing into '") + dir_ + "'");
    *told = true;
    for (;;) {
      if (pendingSignal() != 0) return fail(FailureCode::kRefused, interruptionReason(pendingSignal()));
      if (sys::lock(held.fd, operation, held.name.c_str()) == 0) break;
      if (errno != EINTR) return fail(FailureCode::kRefused, std::strerror(errno));
    }
  }
  return {};
}
