#ifndef SECTORMAP_PLATFORM_COMMIT_OUTPUT_TARGET_H_
#define SECTORMAP_PLATFORM_COMMIT_OUTPUT_TARGET_H_

// What an output's name leads to, resolved once, link by link, on
// descriptors: no name is looked up twice, so nothing swapped in between is
// written.

#include <string>

#include "platform/commit/unique_fd.h"
#include "platform/failure.h"

/// Where an output goes. Either a name in a directory, replaced by a new
/// file (`directory` open, `name` set), or something written in place
/// (`inPlace` open for writing).
struct OutputTarget {
  /// The directory in which `name` is replaced (O_PATH), or none.
  UniqueFd directory;
  /// The directory as the user named it, for messages.
  std::string directoryText;
  /// The name replaced in `directory`: what the user named, or the link there.
  std::string name;
  /// What is written in place, open for writing, or none.
  UniqueFd inPlace;
};

/// Resolves the output name `path`. Every link on the way is read from the
/// link itself; one in a directory its group or others can write is
/// followed only when it is this user's, root's or the directory owner's. A name of one of the process's
/// own descriptors (/dev/stdout, /dev/fd/N) is that descriptor, duplicated. A
/// regular file, a name that does not exist and a link to either are
/// replaced (the link itself, not what it leads to). A FIFO, a character
/// device or a socket is written in place when it is this user's or root's:
/// a FIFO is opened only then, and the open waits for its reader until a
/// termination signal ends the wait. A block device is never written; a
/// directory is refused. Refusals name who owns what.
Result<OutputTarget> resolveOutputTarget(const std::string& path);

#endif  // SECTORMAP_PLATFORM_COMMIT_OUTPUT_TARGET_H_
