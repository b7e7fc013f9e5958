#include "platform/commit/ownership.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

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

std::string whyNotOneFile(const struct stat& st, bool anyOwner) {
  if (!S_ISREG(st.st_mode)) return S_ISLNK(st.st_mode) ? "a symbolic link" : S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file";
  if (!anyOwner && st.st_uid != ::geteuid())
    return "owned by uid " + std::to_string(st.st_uid) + ", not by this user";
  if (st.st_nlink != 1) return "linked under " + std::to_string(st.st_nlink) + " names";
  return "";
}

}  // namespace

std::string whyNotOwnStaged(const struct stat& st) { return whyNotOneFile(st, ::geteuid() == 0); }
