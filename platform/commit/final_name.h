#ifndef SECTORMAP_PLATFORM_COMMIT_FINAL_NAME_H_
#define SECTORMAP_PLATFORM_COMMIT_FINAL_NAME_H_

// What stands at a name a commit replaces, and whether it may be replaced.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/failure.h"

/// What is at a final name before the commit.
struct FinalName {
  bool exists = false;  ///< a file or link is there to be replaced
  bool link = false;    ///< what is there is a symbolic link
  mode_t mode = 0;      ///< permission bits of the file there, less setuid and setgid
  uid_t owner = 0;
  gid_t group = 0;

  /// A regular file is there, whose mode and owner the new one keeps.
  bool replacesFile() const { return exists && !link; }
};

/// The directory facts every final name is checked against.
struct TargetDirectory {
  size_t nameMax = 255;  ///< the file system's name limit
  bool sticky = false;
  uid_t owner = 0;
  /// Only its owner may write in it: no other user can put anything at a
  /// name there.
  bool ownerOnly = false;
};

/// The facts of the directory open as `dirFd`, or the failure (the system's
/// words, of the kind its errno tells) that kept them from being read.
Result<TargetDirectory> examineTargetDirectory(int dirFd);

/// Checks the name `name` in the directory open as `dirFd`: whatever stands
/// there must be a regular file or a symbolic link, not immutable or
/// append-only, and in a sticky directory this user's unless the directory
/// is. What stands there, or refused with the reason.
Result<FinalName> checkFinalName(int dirFd, const TargetDirectory& dir, const std::string& name);

/// Gives the new file open as `fd` (staged as `label`) the owner, group and
/// permission bits of the file it replaces; not being allowed to give it away
/// is not a failure. Otherwise the failure, of the kind its errno tells.
Status takeOverAttributes(int fd, const FinalName& final, const char* label);

#endif  // SECTORMAP_PLATFORM_COMMIT_FINAL_NAME_H_
