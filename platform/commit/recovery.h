#ifndef SECTORMAP_PLATFORM_COMMIT_RECOVERY_H_
#define SECTORMAP_PLATFORM_COMMIT_RECOVERY_H_

// What an interrupted save of a map left in a directory: finished or undone
// where its journal proves it this user's own, left alone and told
// otherwise. Only what the journal recorded is acted on, never anything
// found by its name alone.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/commit/journal.h"
#include "platform/failure.h"
#include "platform/warnings.h"

/// A journal that stays after recovery and stands in the way of one map.
struct PendingJournal {
  bool present = false;     ///< something stands at `name`
  std::string name;         ///< the journal's file name
  bool namesKnown = false;  ///< it reads as a journal: `names` is the map it names
  MapFileNames names;
  uid_t owner = 0;          ///< its owner (when it could be examined)
  bool ownerKnown = false;
  /// The map's files may be a mix of two saves: a load of it is refused.
  bool blocksLoad = false;
  /// A save of the map is refused (it also needs the journal's name).
  bool blocksSave = false;
  std::string why;     ///< why it stands
  std::string wayOut;  ///< what the user may do

  /// "'NAME' of uid N" or as much of it as is known.
  std::string describe() const;
};

/// True when the directory open as `dirFd` holds a journal that a load or
/// save of the map `base` must look at (its own, or the one of earlier
/// versions), false when not; a failure (the system's words) when that
/// cannot be told.
Result<bool> needsRecovery(int dirFd, const std::string& base);

/// Tests by path, without opening or listing `dir`, whether it holds a
/// journal that may name the map `base`; fills `pending` with what can be
/// read of it. True or false, or a failure (the system's words).
Result<bool> journalAtPath(const std::string& dir, const std::string& base, PendingJournal* pending);

/// Under the caller's exclusive lock of the directory open as `dirFd` (`dir`
/// names it in messages), settles the journal of the map `base` and the one
/// earlier versions kept for the whole directory, when this user's own: a
/// save past its commit point is finished, one before it undone. Only what
/// the journal recorded is removed, each entry checked first (a staging
/// directory by the identity recorded as it was made, the files in it by
/// their names, type, owner and link count, new files made in place by
/// their recorded inode, size and modification time); what cannot be proved
/// is left as it is and named in one line. A journal that stays is
/// described in `pending`; what was done and left goes to `warnings`. A
/// failure when a commit it began to settle could not be (the journal then
/// stays for the next run), or when a termination signal stopped it.
Status recoverMap(int dirFd, const std::string& dir, const std::string& base, PendingJournal* pending,
                  Warnings* warnings);

#endif  // SECTORMAP_PLATFORM_COMMIT_RECOVERY_H_
