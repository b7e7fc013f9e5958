#include "platform/commit/replacing_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/commit/directory_lock.h"
#include "platform/commit/system_calls.h"
#include "platform/interrupt.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace {

std::string hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// A name no other run makes: the user, the process and a random token.
std::string runTemporaryName() {
  uint64_t token = 0;
  if (::getrandom(&token, sizeof token, 0) != sizeof token) token = reinterpret_cast<uintptr_t>(&token) ^ ::time(nullptr);
  return kTemporaryPrefix + std::to_string(::geteuid()) + "-" + std::to_string(::getpid()) + "-" + hex(token);
}

}  // namespace

std::string temporaryNameOf(const std::string& name, uid_t uid, unsigned slot, size_t nameMax) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + std::string.
  std::string start = kTemporaryPrefix + std::to_string(uid);
  if (slot > 0) start.append(1, '.').append(std::to_string(slot));
  start.append(1, '-');
  if (start.size() + name.size() <= nameMax) return start + name;
  uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3u;
  return start + hex(hash);
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  if (!temporary_.empty() && dirFd_.open()) {
    struct stat st;
    // Only the file this run made: whatever took its name since stays.
    if (::fstatat(dirFd_.fd(), temporary_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ &&
        st.st_ino == inode_)
      sys::unlinkAt(dirFd_.fd(), temporary_.c_str(), 0);
  }
  temporary_.clear();
  fd_.close();
  dirFd_.close();
}

Status ReplacingFile::create(const std::string& dir, const std::string& name, Warnings* warnings) {
  const int dirFd = sys::openAt(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    const int error = errno;  // before discard() makes calls of its own
    discard();
    return Failure{FailureCode::kCannotWrite,
                   error == ENOENT || error == ENOTDIR
                       ? "target directory " + quoted(dir) + " does not exist or is not a directory"
                       : "cannot open target directory " + quoted(dir) + ": " + std::strerror(error),
                   error};
  }
  Status created = createAt(dirFd, dir, name, warnings);
  ::close(dirFd);
  return created;
}

Status ReplacingFile::createAt(int dirFd, const std::string& dir, const std::string& name, Warnings* warnings) {
  discard();
  inPlace_ = false;
  dir_ = dir;
  name_ = name;
  dirFd_ = UniqueFd(sys::openAt(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd_.open() && errno == EACCES)  // may be written though not listed; it cannot be synced then
    dirFd_ = UniqueFd(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!dirFd_.open()) return fail(FailureCode::kCannotWrite, "cannot open target directory " + quoted(dir) + ": " + errnoText());
  const Result<TargetDirectory> examined = examineTargetDirectory(dirFd_.fd());
  if (!examined.ok())
    return Failure{FailureCode::kCannotWrite, "cannot examine target directory " + quoted(dir) + ": " +
                                                  examined.failure().reason, examined.failure().error};
  const TargetDirectory& target = examined.value();
  if (sys::accessAt(dirFd_.fd(), ".", W_OK | X_OK) != 0)
    return fail(FailureCode::kCannotWrite, "target directory " + quoted(dir) + " cannot be written: " + errnoText());
  final_ = FinalName{};
  Result<FinalName> checked = checkFinalName(dirFd_.fd(), target, name);
  if (!checked.ok()) return checked.status();
  final_ = checked.value();
  Status claimed = claimTemporary(target.nameMax, warnings);
  if (!claimed.ok()) discard();
  return claimed;
}

Status ReplacingFile::claimTemporary(size_t nameMax, Warnings* warnings) {
  const uid_t self = ::geteuid();
  const mode_t mode = final_.replacesFile() ? final_.mode : 0666;
  unsigned slot = 0;
  for (; slot < kTemporarySlots && !fd_.open(); ++slot) {
    const std::string name = temporaryNameOf(name_, self, slot, nameMax);
    for (int tries = 0; tries < 2; ++tries) {
      const int fd = sys::openAt(dirFd_.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0) {
        if (errno != EEXIST) return fail(FailureCode::kCannotWrite, errnoText());
        // Taken by a living run, by another user, or by what this run
        // cannot prove stale: the next name.
        if (!removeIfStale(name, warnings).ok()) break;
        continue;
      }
      // Made under the name another run looks for, unlocked for a moment:
      // a run that took it for a dead one's and removed it meanwhile shows
      // in the name no longer leading to it, and this run takes the next.
      struct stat st, now;
      if (::fstat(fd, &st) != 0) {
        Status examined = fail(FailureCode::kCannotWrite, errnoText());
        ::close(fd);
        return examined;
      }
      if (sys::lock(fd, LOCK_EX | LOCK_NB, name.c_str()) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) break;  // being removed by a run that took it for a dead one's
        return fail(FailureCode::kCannotWrite, std::strerror(error));
      }
      if (::fstatat(dirFd_.fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
          now.st_ino != st.st_ino) {
        ::close(fd);
        break;
      }
      fd_ = UniqueFd(fd);
      device_ = st.st_dev;
      inode_ = st.st_ino;
      temporary_ = name;
      break;
    }
  }
  if (!fd_.open()) return claimRunTemporary(mode);
  // What killed writes of this target left under the names after this one.
  for (; slot < kTemporarySlots; ++slot) {
    const std::string name = temporaryNameOf(name_, self, slot, nameMax);
    struct stat st;
    // What cannot be proved stale stays as it is.
    if (::fstatat(dirFd_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) static_cast<void>(removeIfStale(name, warnings));
  }
  const Status taken = takeOverAttributes(fd_.fd(), final_, temporary_.c_str());
  if (!taken.ok()) return Failure{FailureCode::kCannotWrite, taken.reason(), taken.failure().error};
  return {};
}

// Every name of the target taken by living runs or by files of other users:
// a name of this run's own, which no later write looks for.
Status ReplacingFile::claimRunTemporary(mode_t mode) {
  const std::string own = runTemporaryName();
  fd_ = UniqueFd(sys::openAt(dirFd_.fd(), own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd_.open()) return fail(FailureCode::kCannotWrite, errnoText());
  struct stat st;
  if (::fstat(fd_.fd(), &st) != 0) {
    Status examined = fail(FailureCode::kCannotWrite, errnoText());
    sys::unlinkAt(dirFd_.fd(), own.c_str(), 0);
    return examined;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  temporary_ = own;
  if (sys::lock(fd_.fd(), LOCK_EX | LOCK_NB, own.c_str()) != 0) return failErrno(errno, FailureCode::kCannotWrite, errnoText());
  const Status taken = takeOverAttributes(fd_.fd(), final_, own.c_str());
  if (!taken.ok()) return Failure{FailureCode::kCannotWrite, taken.reason(), taken.failure().error};
  return {};
}

Status ReplacingFile::removeIfStale(const std::string& name, Warnings* warnings) {
  struct stat st, now;
  // Looked at before it is opened: another user's FIFO is never opened.
  if (::fstatat(dirFd_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Status() : failErrno(errno, FailureCode::kCannotRead, errnoText());
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
    return fail(FailureCode::kNotOwn, "not a file of this user's of one name");
  const int fd = ::openat(dirFd_.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)  // gone meanwhile: the name is free again
    return errno == ENOENT ? Status() : failErrno(errno, FailureCode::kCannotRead, errnoText());
  const bool stale = ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                     S_ISREG(now.st_mode) && now.st_uid == ::geteuid() && now.st_nlink == 1 &&
                     ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                     ::fstatat(dirFd_.fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
                     now.st_ino == st.st_ino;
  const bool removed = stale && sys::unlinkAt(dirFd_.fd(), name.c_str(), 0) == 0;
  ::close(fd);
  if (!removed) return fail(FailureCode::kNotOwn, "held by a living run, or changed while it was looked at");
  warn(warnings, "removed " + quoted(joinPath(dir_, name)) + ", which an interrupted write of " + quoted(name_) +
                     " left");
  return {};
}

Status ReplacingFile::finish() {
  if (sys::syncData(fd_.fd(), temporary_.c_str()) == 0) return {};
  return fail(FailureCode::kCannotWrite, errnoText());
}

Status ReplacingFile::commit() {
  if (pendingSignal() != 0) return fail(FailureCode::kCannotWrite, interruptionReason(pendingSignal()));
  if (sys::renameAt(dirFd_.fd(), temporary_.c_str(), dirFd_.fd(), name_.c_str()) != 0)
    return fail(FailureCode::kCannotWrite, "cannot put it in place: " + errnoText());
  temporary_.clear();
  inPlace_ = true;
  Status synced;
  if (sys::syncDirectory(dirFd_.fd(), dir_.c_str()) != 0)
    synced = fail(FailureCode::kCannotWrite, "written, but the directory could not be synced (" + errnoText() +
                                                 "): the new file is in place and a power loss may lose it");
  fd_.close();  // its lock goes with it
  return synced;
}
