/*
 * Decides whether a file or directory found on disk may be treated as this user's own or as what a
 * save recorded. Most checks return a reason as text, where an empty string means the check
 * passed. Directories are opened first and examined through the descriptor, so the answer concerns
 * the very object that is then used. The two record makers and the two comparisons share one field
 * layout for each kind of record, so a change to one side must be made on the other.
 */
#include "platform/commit/ownership.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/commit/system_calls.h"
#include "platform/messages.h"

// The type is tested first, since the later reasons only make sense for the right kind of entry.
// Mode 0644 passes and 0664 fails on the group's write bit. The link count is tested for regular
// files only, as a directory can have several links without having a second name.
std::string whyNotOwn(const struct stat& st, mode_t type) {
  if ((st.st_mode & S_IFMT) != type) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISDIR(st.st_mode)) return "a directory, not a file";
    return type == S_IFDIR ? "not a directory" : "not a regular file";
  }
  if (st.st_uid != ::geteuid())
    return "owned by uid " + std::to_string(st.st_uid) + ", not by this user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by its group or by others";
  if (type == S_IFREG && st.st_nlink != 1) return "linked under " + std::to_string(st.st_nlink) + " names";
  return "";
}

std::string whyNotOpened(int error) {
  if (error == ELOOP) return "a symbolic link";
  if (error == ENOTDIR) return "not a directory";
  if (error == EISDIR) return "a directory, not a file";
  return std::string("cannot be opened: ") + std::strerror(error);
}

namespace {

// Unlike whyNotOwn, this does not look at the permission bits; `anyOwner` skips only the owner
// test.
std::string whyNotOneFile(const struct stat& st, bool anyOwner) {
  if (!S_ISREG(st.st_mode)) return S_ISLNK(st.st_mode) ? "a symbolic link" : S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file";
  if (!anyOwner && st.st_uid != ::geteuid())
    return "owned by uid " + std::to_string(st.st_uid) + ", not by this user";
  if (st.st_nlink != 1) return "linked under " + std::to_string(st.st_nlink) + " names";
  return "";
}

}  // namespace

std::string whyNotOwnStaged(const struct stat& st) { return whyNotOneFile(st, ::geteuid() == 0); }

std::string typeOf(mode_t mode) {
  return S_ISLNK(mode) ? "a symbolic link" : S_ISDIR(mode) ? "a directory, not a file" : "not a regular file";
}

namespace {

// An inode number can be used again after a directory is removed, so the birth time is compared
// too. Where the record or the file system has none, device and inode alone decide.
bool sameDirectory(const struct statx& st, const JournalRecord& record) {
  if (makedev(st.stx_dev_major, st.stx_dev_minor) != record.a || st.stx_ino != record.b) return false;
  if (record.c == UINT64_MAX || (st.stx_mask & STATX_BTIME) == 0) return true;
  return static_cast<uint64_t>(st.stx_btime.tv_sec) == record.c && st.stx_btime.tv_nsec == record.d;
}

}  // namespace

// On success the caller owns the raw descriptor and must close it. O_NOFOLLOW makes a link at
// `name` fail instead of being followed.
Result<int> openOwnDirectory(int parent, const char* name) {
  const int fd = sys::openAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the `fstatat` below may overwrite errno.
    const int error = errno;
    struct stat st;
    // O_DIRECTORY speaks of a link to a directory as of a file.
    if ((error == ENOTDIR || error == ELOOP) && ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      return Failure{FailureCode::kRefused, S_ISLNK(st.st_mode) ? "a symbolic link" : "not a directory"};
    if (error == ENOENT) return Failure{FailureCode::kNotFound, "there is none", error};
    return Failure{FailureCode::kRefused, whyNotOpened(error)};
  }
  struct stat st;
  const std::string why = ::fstat(fd, &st) != 0 ? "cannot be examined: " + errnoText() : whyNotOwn(st, S_IFDIR);
  if (!why.empty()) {
    ::close(fd);
    return Failure{FailureCode::kRefused, why};
  }
  return fd;
}

// Callers must look at `proved`, not at `fd`: the descriptor stays open even when the directory
// turns out to be a different one.
Staging openStaging(int dirFd, const std::string& name, const JournalRecord* record) {
  Staging staging;
  const Result<int> opened = openOwnDirectory(dirFd, name.c_str());
  if (!opened.ok()) {
    // None there: nothing to prove, and nothing to remove.
    if (opened.failure().code != FailureCode::kNotFound) staging.notProved = opened.failure().reason;
    return staging;
  }
  staging.fd = UniqueFd(opened.value());
  // Without a record, both `proved` stays false and `notProved` stays empty.
  if (record == nullptr) return staging;
  struct statx st;
  if (::statx(staging.fd.fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    staging.notProved = "cannot be examined: " + errnoText();
  } else if (!sameDirectory(st, *record)) {
    staging.notProved = "not the directory it made there";
  } else {
    staging.proved = true;
  }
  return staging;
}

Result<JournalRecord> directoryRecordOf(int fd) {
  struct statx st;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return failErrno(errno, FailureCode::kCannotRead, errnoText()).failure();
  JournalRecord record;
  record.a = makedev(st.stx_dev_major, st.stx_dev_minor);
  record.b = st.stx_ino;
  // The mask tells whether the file system really supplied a birth time; without it the field
  // means nothing.
  const bool born = (st.stx_mask & STATX_BTIME) != 0;
  record.c = born ? static_cast<uint64_t>(st.stx_btime.tv_sec) : UINT64_MAX;
  record.d = born ? st.stx_btime.tv_nsec : 0;
  return record;
}

// Here `a` is the inode and `b` the size, whereas a directory record keeps the device in `a` and
// the inode in `b`. The device is not stored, so whyNotRecordedFile takes it as an argument.
Result<JournalRecord> fileRecordOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return failErrno(errno, FailureCode::kCannotRead, errnoText()).failure();
  return JournalRecord{st.st_ino, static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_mtim.tv_sec),
                       static_cast<uint64_t>(st.st_mtim.tv_nsec)};
}

std::string whyNotRecordedFile(const struct statx& st, const JournalRecord& record, uint64_t device) {
  if (!S_ISREG(st.stx_mode)) return typeOf(st.stx_mode);
  if (st.stx_uid != ::geteuid()) return "owned by uid " + std::to_string(st.stx_uid) + ", not by this user";
  if (st.stx_nlink != 1) return "linked under " + std::to_string(st.stx_nlink) + " names";
  // Inode numbers are unique only within one device, so both must match.
  if (makedev(st.stx_dev_major, st.stx_dev_minor) != device || st.stx_ino != record.a) return "another file";
  // The seconds are cast as fileRecordOf casts them, so even a time before 1970 compares equal to
  // its record.
  if (st.stx_size != record.b || static_cast<uint64_t>(st.stx_mtime.tv_sec) != record.c ||
      st.stx_mtime.tv_nsec != record.d)
    return "written since";
  return "";
}

