#ifndef SECTORMAP_PLATFORM_COMMIT_OWNERSHIP_H_
#define SECTORMAP_PLATFORM_COMMIT_OWNERSHIP_H_

// The proof that a file or directory left in a directory is this user's own,
// read from what is open, never by following a name twice.

#include <string>
#include <sys/stat.h>

#include "platform/commit/journal.h"
#include "platform/commit/unique_fd.h"
#include "platform/failure.h"

/// Why what `st` describes is not this user's own `type` (S_IFREG or
/// S_IFDIR), owned by the effective user, writable by no one else and, for a
/// file, of one name only; empty when it is. Root is no exception: a file of
/// another user is another user's.
std::string whyNotOwn(const struct stat& st, mode_t type);

/// Why the entry `st` of this user's own staging directory is not a file
/// this user staged: a regular file of one name, owned by the effective user
/// (by anyone when that is root, whose saves give each file the owner of the
/// file it replaces; root's staging directory no one else can write in).
/// Its permission bits are those of the file it replaces. Empty when it is.
std::string whyNotOwnStaged(const struct stat& st);

/// The reason an open with O_NOFOLLOW failed with `error`, as whyNotOwn says it.
std::string whyNotOpened(int error);

/// What an entry of mode `mode` is, where it is not what was looked for:
/// "a symbolic link", "a directory, not a file", "not a regular file".
std::string typeOf(mode_t mode);

/// A directory opened as `name` in `parent` when it is this user's own;
/// kNotFound when there is none; else refused with why it is not this
/// user's own.
Result<int> openOwnDirectory(int parent, const char* name);

/// The staging directory of a save, opened and proved: by the identity its
/// journal recorded as it was made; without that record (the run died before
/// writing it) it can hold nothing yet, and is only ever removed empty.
struct Staging {
  UniqueFd fd;            ///< -1: nothing at its name
  bool proved = false;    ///< the recorded directory
  std::string notProved;  ///< why what is at its name is not
};

/// The staging directory `name` in `dirFd`, proved by `record` when given.
Staging openStaging(int dirFd, const std::string& name, const JournalRecord* record);

/// The record a journal keeps of the staging directory open as `fd`: device,
/// inode and birth time (c = UINT64_MAX where the file system keeps none).
Result<JournalRecord> directoryRecordOf(int fd);

/// The record a journal keeps of the written file open as `fd`: inode, size
/// and modification time.
Result<JournalRecord> fileRecordOf(int fd);

/// Why the entry `st` is not the file `record` describes on `device`,
/// unchanged: a regular file of one name, this user's, of the same inode,
/// size and modification time. Empty when it is.
std::string whyNotRecordedFile(const struct statx& st, const JournalRecord& record, uint64_t device);

#endif  // SECTORMAP_PLATFORM_COMMIT_OWNERSHIP_H_
