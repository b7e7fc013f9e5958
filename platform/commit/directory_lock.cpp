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

// How long a busy lock is tried again, quietly, before the wait is told:
// 50 tries 4 ms apart.
constexpr int kQuietLockTries = 50;
constexpr useconds_t kQuietLockPauseMicros = 4000;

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

Status DirectoryLock::listOwn(int dirFd, const std::string& usual, std::vector<Held>* own, bool* taken,
                              struct stat* there) {
  own->clear();
  *taken = false;
  const int listed = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return failErrno(errno, FailureCode::kRefused, std::strerror(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), ::closedir);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listed);
    return failErrno(error, FailureCode::kRefused, std::strerror(error));
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (std::strncmp(name, usual.c_str(), usual.size()) != 0) continue;
    const char* rest = name + usual.size();
    const bool isUsual = *rest == '\0';
    if (!isUsual && !(*rest == '-' && isHexToken(rest + 1))) continue;
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (isOwnLockFile(st)) {
      own->push_back({name, -1, st.st_dev, st.st_ino});
    } else if (isUsual) {
      *taken = true;
      *there = st;
    }
  }
  if (errno != 0) return failErrno(errno, FailureCode::kRefused, std::strerror(errno));
  std::sort(own->begin(), own->end(), [](const Held& a, const Held& b) { return a.name < b.name; });
  return {};
}

int DirectoryLock::openListed(int dirFd, const Held& file) {
  int fd = ::openat(dirFd, file.name.c_str(), O_RDWR | kOpenFlags);  // NFS locks exclusively only what it may write
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::openat(dirFd, file.name.c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) {
    if (errno == ELOOP || errno == EISDIR || errno == ENXIO) errno = ENOENT;  // replaced since
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && isOwnLockFile(st) && st.st_dev == file.device && st.st_ino == file.inode) return fd;
  ::close(fd);
  errno = ENOENT;
  return -1;
}

namespace {

// A failure to open or lock a directory whose last call failed with `error`:
// kNotFound where the directory is gone or is no directory.
Status gone(int error, std::string reason) {
  const FailureCode code = error == ENOENT || error == ENOTDIR ? FailureCode::kNotFound : FailureCode::kRefused;
  return Failure{code, std::move(reason), error};
}

}  // namespace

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
  if (fd_ < 0) return gone(errno, std::strerror(errno));
  Status locked = lock(mode);
  if (!locked.ok()) {
    const int error = errno;  // the directory may have gone meanwhile
    release();
    return gone(error, locked.reason());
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
  // name or make a lock file beside it, so the directory is not listed.
  struct stat dir;
  if (::fstat(fd_, &dir) != 0) return fail(FailureCode::kRefused, std::strerror(errno));
  const bool mine = dir.st_uid == ::geteuid() && (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  bool told = false;
  for (int round = 0; round < kMaxRounds; ++round) {
    drop(false);
    if (round > 0 && pendingSignal() != 0) return fail(FailureCode::kRefused, interruptionReason(pendingSignal()));
    struct stat there;
    if (::fstatat(fd_, usual.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(FailureCode::kRefused, std::strerror(errno));
      bool lockless = false;
      Status made = make(usual, mode, &lockless);
      if (lockless) return {};
      if (!made.ok()) return made;
      if (held_.empty()) continue;  // another run made it first
      // Exclusive until every lock file made beside the name while it was
      // taken is had: a run that finds the name waits here meanwhile.
      if (Status all = lockAll(Mode::kExclusive, mode, &told); !all.ok()) return all;
      if (!mine) {
        Status collected = collectOthers(usual, mode, &told);
        if (!collected.ok()) return collected;
        if (held_.empty()) continue;
      }
      if (mode == Mode::kShared) {
        if (Status all = lockAll(mode, mode, &told); !all.ok()) return all;
      }
      if (stillThere(held_[0])) return {};
      continue;
    }
    if (isOwnLockFile(there)) {
      if (!take({usual, -1, there.st_dev, there.st_ino})) {
        if (errno != ENOENT) return fail(FailureCode::kRefused, std::strerror(errno));
        continue;
      }
      if (Status all = lockAll(mode, mode, &told); !all.ok()) return all;
      if (stillThere(held_[0])) return {};
      continue;
    }
    // Something else has the name. The runs of this user lock every lock
    // file of this user's beside it, making one where there is none, and
    // go on only if, all of them locked, the same files are there and the
    // name is still taken.
    std::vector<Held> found;
    bool taken = false;
    struct stat now;
    if (Status listed = listOwn(fd_, usual, &found, &taken, &now); !listed.ok()) return listed;
    if (!taken) continue;
    bool changed = false;
    for (const Held& file : found) changed = changed || !take(file);
    if (changed && errno != ENOENT) return fail(FailureCode::kRefused, std::strerror(errno));
    if (changed) continue;
    if (held_.empty()) {
      const std::string name = usual + "-" + randomToken();
      bool lockless = false;
      Status made = make(name, mode, &lockless);
      if (lockless) return {};
      if (!made.ok()) return made;
      if (held_.empty()) continue;
      if (firstTimeFor(dir, there))
        warnNow(quoted(joinPath(dir_, usual)) + " is " + whatIsThere(there) + ", not this user's lock file: locking " +
                quoted(joinPath(dir_, name)) + " instead, until " +
                (there.st_uid == ::geteuid() ? std::string("it is removed")
                                             : "uid " + std::to_string(there.st_uid) + " removes it"));
    }
    if (Status all = lockAll(mode, mode, &told); !all.ok()) return all;
    if (Status listed = listOwn(fd_, usual, &found, &taken, &now); !listed.ok()) return listed;
    if (taken && found == heldFiles()) return {};
  }
  return fail(FailureCode::kRefused, "the lock files of this user there keep changing");
}

Status DirectoryLock::make(const std::string& name, Mode mode, bool* lockless) {
  held_.push_back({name, -1, 0, 0});
  const int fd = sys::openAt(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0600);
  if (fd < 0) {
    const int error = errno;
    held_.pop_back();
    errno = error;
  }
  if (fd < 0 && errno == EEXIST) return {};
  // No run of this user can write where it cannot make a file, so there is
  // nothing to keep apart; a load does not fail for want of a lock.
  if (fd < 0 && (mode == Mode::kShared || errno == EACCES || errno == EPERM || errno == EROFS)) {
    *lockless = true;
    return {};
  }
  if (fd < 0) return fail(FailureCode::kRefused, std::strerror(errno));
  held_.back().fd = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(FailureCode::kRefused, std::strerror(errno));
  held_.back().device = st.st_dev;
  held_.back().inode = st.st_ino;
  return {};
}

bool DirectoryLock::take(const Held& file) {
  held_.push_back({file.name, -1, file.device, file.inode});
  held_.back().fd = openListed(fd_, file);
  return held_.back().fd >= 0;
}

bool DirectoryLock::stillThere(const Held& held) const {
  struct stat st;
  return ::fstatat(fd_, held.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == held.device &&
         st.st_ino == held.inode;
}

std::vector<DirectoryLock::Held> DirectoryLock::heldFiles() const {
  std::vector<Held> files;
  for (const Held& held : held_) files.push_back({held.name, -1, held.device, held.inode});
  return files;
}

Status DirectoryLock::collectOthers(const std::string& usual, Mode mode, bool* told) {
  for (;;) {
    std::vector<Held> found;
    bool taken = false;
    struct stat there;
    if (Status listed = listOwn(fd_, usual, &found, &taken, &there); !listed.ok()) return listed;
    if (found == heldFiles()) break;
    // Listed in name order, the name itself first: the others are locked
    // after it, as every run locks them.
    if (found.empty() || !(found[0] == heldFiles()[0])) {
      drop(true);
      return {};
    }
    const size_t had = held_.size();
    for (size_t i = 1; i < found.size(); ++i) {
      const bool known = std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return h == found[i]; });
      if (!known && !take(found[i])) {
        if (errno != ENOENT) return fail(FailureCode::kRefused, std::strerror(errno));
        drop(true);
        return {};
      }
    }
    for (size_t i = had; i < held_.size(); ++i)
      if (Status one = lockOne(held_[i], Mode::kExclusive, mode, told); !one.ok()) return one;
  }
  // Had exclusively, the others are no living run's: they go.
  for (size_t i = 1; i < held_.size(); ++i) {
    if (stillThere(held_[i])) ::unlinkat(fd_, held_[i].name.c_str(), 0);
    ::close(held_[i].fd);
  }
  held_.resize(1);
  return {};
}

Status DirectoryLock::lockAll(Mode mode, Mode asked, bool* told) {
  for (Held& held : held_)
    if (Status one = lockOne(held, mode, asked, told); !one.ok()) return one;
  return {};
}

Status DirectoryLock::lockOne(Held& held, Mode mode, Mode asked, bool* told) {
  const int operation = mode == Mode::kExclusive ? LOCK_EX : LOCK_SH;
  if (sys::lock(held.fd, operation | LOCK_NB, held.name.c_str()) == 0) return {};
  if (errno != EWOULDBLOCK) return fail(FailureCode::kRefused, std::strerror(errno));
  // A run that makes the lock file holds it alone for a moment, so two runs
  // that start together meet here: a wait that short is not worth a line.
  for (int tries = 0; tries < kQuietLockTries && pendingSignal() == 0; ++tries) {
    ::usleep(kQuietLockPauseMicros);
    if (sys::lock(held.fd, operation | LOCK_NB, held.name.c_str()) == 0) return {};
    if (errno != EWOULDBLOCK) return fail(FailureCode::kRefused, std::strerror(errno));
  }
  if (!*told)
    warnNow("waiting for another sectormap run " +
            std::string(asked == Mode::kExclusive ? "using '" : "writing into '") + dir_ + "'");
  *told = true;
  for (;;) {
    if (pendingSignal() != 0) return fail(FailureCode::kRefused, interruptionReason(pendingSignal()));
    if (sys::lock(held.fd, operation, held.name.c_str()) == 0) return {};
    if (errno != EINTR) return fail(FailureCode::kRefused, std::strerror(errno));
  }
}
