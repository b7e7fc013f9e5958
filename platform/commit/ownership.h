#ifndef SECTORMAP_PLATFORM_COMMIT_OWNERSHIP_H_
#define SECTORMAP_PLATFORM_COMMIT_OWNERSHIP_H_

// The proof that a file or directory left in a directory is this user's own,
// read from what is open, never by following a name twice.

#include <string>
#include <sys/stat.h>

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

#endif  // SECTORMAP_PLATFORM_COMMIT_OWNERSHIP_H_
