#ifndef SECTORMAP_PLATFORM_COMMIT_RECOVERY_H_
#define SECTORMAP_PLATFORM_COMMIT_RECOVERY_H_

// What an interrupted commit left in a directory: finished or undone when it
// is provably this user's own, left alone and told otherwise.

#include <string>
#include <sys/types.h>

#include "platform/commit/journal.h"
#include "platform/failure.h"

/// A journal that stays in the directory after recovery: another user's, or
/// one that could not be proved this user's own. While it names a map, that
/// map may be a mix of two saves.
struct PendingJournal {
  bool present = false;     ///< something stands at kJournalName
  bool namesKnown = false;  ///< it reads as a journal: `names` is the map it names
  MapFileNames names;
  uid_t owner = 0;          ///< its owner (when it could be examined)
  bool ownerKnown = false;

  /// True when it names the map whose header file is `headerName` and whose
  /// sector files begin with `base`.
  bool namesMap(const std::string& base, const std::string& headerName) const;
  /// "'.smtmp-journal' of uid N" or as much of it as is known.
  std::string describe() const;
};

/// True when the directory open as `dirFd` holds a journal or may hold a
/// staging directory this user left, false when not; a failure (the
/// system's words) when that cannot be told. Lists the directory only when
/// it has subdirectories.
Result<bool> needsRecovery(int dirFd);

/// Tests by path, without opening or listing `dir`, whether it holds a
/// journal; fills `pending` with what can be read of it. True or false, or
/// a failure (the system's words) when that cannot be told.
Result<bool> journalAtPath(const std::string& dir, PendingJournal* pending);

/// Under the caller's exclusive lock of the directory open as `dirFd` (`dir`
/// names it in messages): finishes the commit of a complete journal that is
/// provably this user's (journal, staging directory and every staged file
/// owned by the effective user, writable by no one else, of the right type,
/// checked without following links), undoes one cut off before its commit
/// point, and removes the staging directories of this user's runs that died
/// before their journal (proved stale by their lock). Anything else it acts
/// on in no way: it says why in one warning naming the file, and describes a
/// journal left standing in `pending`. What it did goes to `warning`. A
/// failure when a commit it began to finish could not be.
Status recoverDirectory(int dirFd, const std::string& dir, PendingJournal* pending, std::string* warning);

#endif  // SECTORMAP_PLATFORM_COMMIT_RECOVERY_H_
