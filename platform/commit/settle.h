#ifndef SECTORMAP_PLATFORM_COMMIT_SETTLE_H_
#define SECTORMAP_PLATFORM_COMMIT_SETTLE_H_

// Settling each kind of interrupted save a journal proves this user's own: a
// staged save (settle_staged), a new map made in place (settle_in_place), a
// save by an earlier version (settle_earlier). Each finishes a save past its
// commit point and undoes one before it, removing only what was recorded.

#include <cstdint>
#include <string>

#include "platform/commit/journal.h"
#include "platform/commit/journal_file.h"
#include "platform/commit/ownership.h"
#include "platform/failure.h"
#include "platform/interrupt.h"
#include "platform/warnings.h"

namespace recovery {

// Where the settling of a journal ended.
enum class Settled { kFinished, kUndone, kStanding };

/// The failure of a settling that a termination signal stopped.
inline Status interrupted() { return fail(FailureCode::kCannotWrite, interruptionReason(pendingSignal())); }

/// Removes the staging directory of a settled save: in a proved one the files
/// the journal names (those of `first` to `end`), each checked, then its
/// slots and itself, which must then be empty; of one not proved only an
/// empty directory. Never anything else. What it had to leave is told in
/// `warnings`.
Status removeStaging(int dirFd, const std::string& dir, const SaveIntent& intent, Staging& staging, uint64_t first,
                     uint64_t end, Warnings* warnings);

/// Finishes a staged save past its commit point: every staged file checked,
/// then each renamed into place. `ignored` says why it acted on nothing.
Status finishStaged(int dirFd, const std::string& dir, const SaveIntent& intent, Staging& staging,
                    std::string* ignored);

/// Settles a staged save: finished when `committed`, else undone.
Status settleStaged(int dirFd, const std::string& dir, const SaveIntent& intent, bool committed, Staging& staging,
                    Settled* settled, std::string* ignored, Warnings* warnings);

/// Settles a new map made in place: finished once its staged header left the
/// staging directory after the commit record (`commit`, null when none), else
/// undone, removing the files it recorded as made (`dirRecord` null: none).
Status settleNewInPlace(int dirFd, const std::string& dir, const JournalFile& file, const DecodedIntent& decoded,
                        const JournalRecord* dirRecord, const JournalRecord* commit, Staging& staging,
                        Settled* settled, Warnings* warnings);

/// Settles a journal of an earlier version (kJournalName), this user's own
/// and complete. `ignored` says why it acted on nothing.
Status settleEarlier(int dirFd, const std::string& dir, const Journal& journal, Settled* settled,
                     std::string* ignored, Warnings* warnings);

}  // namespace recovery

#endif  // SECTORMAP_PLATFORM_COMMIT_SETTLE_H_
