/*
 * Decides whether a name in a directory can be replaced, and gives the replacement the old file's
 * owner and mode. Directory facts are read first and passed to each name check; the FinalName a
 * check returns then drives takeOverAttributes(). The checks only read, so a refusal leaves the
 * directory untouched.
 */
#include "platform/commit/final_name.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "platform/commit/journal.h"
#include "platform/commit/system_calls.h"

Result<TargetDirectory> examineTargetDirectory(int dirFd) {
  TargetDirectory dir;
  const long nameMax = ::fpathconf(dirFd, _PC_NAME_MAX);
  // fpathconf() gives -1 both on error and for no limit; either way NAME_MAX applies.
  dir.nameMax = nameMax > 0 ? static_cast<size_t>(nameMax) : NAME_MAX;
  struct statx st;
  if (sys::statAt(dirFd, ".", &st) != 0) return failErrno(errno, FailureCode::kCannotRead, std::strerror(errno)).failure();
  dir.sticky = (st.stx_mode & S_ISVTX) != 0;
  dir.owner = st.stx_uid;
  // Mode 0755 passes, 0770 does not.
  dir.ownerOnly = (st.stx_mode & (S_IWGRP | S_IWOTH)) == 0;
  return dir;
}

Result<FinalName> checkFinalName(int dirFd, const TargetDirectory& dir, const std::string& name) {
  FinalName out;
  const Status plain = isPlainFileName(name, dir.nameMax);
  if (!plain.ok()) return plain.failure();
  struct statx st;
  if (sys::statAt(dirFd, name.c_str(), &st) != 0) {
    // A free name is a success with `exists` false, which later makes takeOverAttributes() a
    // no-op.
    if (errno == ENOENT) return out;
    return Failure{FailureCode::kRefused, std::strerror(errno)};
  }
  out.exists = true;
  out.link = S_ISLNK(st.stx_mode);
  if (!out.link && !S_ISREG(st.stx_mode))
    return Failure{FailureCode::kRefused, S_ISDIR(st.stx_mode) ? "a directory is in the way"
                                                               : "something other than a file is in the way"};
  const uint64_t frozen = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  // The mask drops flags the file system does not report, so an unsupported flag never refuses a
  // file.
  if ((st.stx_attributes & st.stx_attributes_mask & frozen) != 0)
    return Failure{FailureCode::kRefused, "the file there is immutable or append-only and cannot be replaced"};
  const uid_t self = ::geteuid();
  // In a 01777 directory owned by root, user 1001 cannot replace user 1000's file.
  if (dir.sticky && self != 0 && st.stx_uid != self && dir.owner != self)
    return Failure{FailureCode::kRefused,
                   "the file there belongs to another user in a sticky directory and cannot be replaced"};
  // For example, 04644 becomes 0644.
  out.mode = st.stx_mode & 01777;  // setuid and setgid are not carried over
  out.owner = st.stx_uid;
  out.group = st.stx_gid;
  return out;
}

Status takeOverAttributes(int fd, const FinalName& final, const char* label) {
  if (!final.replacesFile()) return {};
  // The owner first: a change of owner may clear mode bits.
  if ((final.owner != ::geteuid() || final.group != ::getegid()) &&
      sys::changeOwner(fd, final.owner, final.group, label) != 0 && errno != EPERM)
    return failErrno(errno, FailureCode::kCannotWrite, std::strerror(errno));
  if (sys::changeMode(fd, final.mode, label) != 0)  // as the umask did not trim it
    return failErrno(errno, FailureCode::kCannotWrite, std::strerror(errno));
  return {};
}
