#include "platform/commit/recovery.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/commit/journal_file.h"
#include "platform/commit/settle.h"
#include "platform/commit/system_calls.h"
#include "platform/messages.h"
#include "platform/paths.h"

// Recovery reads the journal (journal_file), proves what stands there its
// own (ownership) and settles each kind of save (settle); here it decides
// which journal stands, which is settled, and what the user is told.

namespace recovery {
namespace {

// The name limit a directory's file system gives (fpathconf or pathconf of
// _PC_NAME_MAX), or 255 where it gives none.
size_t nameLimit(long given) { return given > 0 ? static_cast<size_t>(given) : 255; }

// Success when this user may write in the directory; else why not.
Status writable(int dirFd) {
  if (sys::accessAt(dirFd, ".", W_OK | X_OK) == 0) return {};
  return failErrno(errno, FailureCode::kPermission, "this user cannot write in the directory (" + errnoText() + ")");
}

std::string ignoring(const std::string& name, const std::string& dir, const std::string& why) {
  return "ignoring " + quoted(name) + " in " + quoted(dir) + ": " + why;
}

// Settles the journal of this user's own save: finished past its commit
// point, undone before it. `ignored` says why it acted on nothing.
Status settleIntent(int dirFd, const std::string& dir, const JournalFile& file, const DecodedIntent& decoded,
                    Settled* settled, std::string* ignored, Warnings* warnings) {
  const SaveIntent& intent = decoded.intent;
  JournalRecord dirRecord, commit;
  const bool dirRecorded =
      readRecord(file, decoded.directoryRecord(), decoded.sum, RecordKind::kDirectory, 0, &dirRecord);
  const bool committed = dirRecorded && readRecord(file, decoded.commitRecord(), decoded.sum, RecordKind::kCommit, 0, &commit);
  Staging staging = openStaging(dirFd, intent.staging, dirRecorded ? &dirRecord : nullptr);
  if (!intent.inPlace) return settleStaged(dirFd, dir, intent, committed, staging, settled, ignored, warnings);
  return settleNewInPlace(dirFd, dir, file, decoded, dirRecorded ? &dirRecord : nullptr, committed ? &commit : nullptr,
                          staging, settled, warnings);
}

// The way out of a journal that names a map and that this run leaves.
std::string wayOutOf(const PendingJournal& pending, bool readOnly) {
  const std::string whose = pending.ownerKnown ? "uid " + std::to_string(pending.owner) : "its owner";
  if (readOnly) return "a load or save of it there by " + whose + " once the directory can be written finishes it";
  // This user's own, yet not provably what its save made: no run settles it.
  if (pending.ownerKnown && pending.owner == ::geteuid())
    return "put back what it names, or remove " + quoted(pending.name) + " to keep the files as they are";
  return "the next load or save of it there by " + whose + " finishes it";
}

// Settles the journal at `name`; fills `pending` when it stays. `legacy`: the
// journal of earlier versions, which may name any map of the directory.
Status recoverJournal(int dirFd, const std::string& dir, const std::string& name, bool legacy,
                      const std::string& base, PendingJournal* pending, Warnings* warnings,
                      bool* namesAnother = nullptr) {
  PendingJournal found;
  found.name = name;
  JournalFile file;
  const Status opened = openJournal(dirFd, name.c_str(), kJournalName, &file, &found);
  if (!opened.ok()) {
    if (opened.failure().code == FailureCode::kNotFound) return {};
    return fail(FailureCode::kCannotWrite, "cannot look for an interrupted save in " + quoted(dir) + ": " + opened.reason());
  }
  const size_t nameMax = nameLimit(::fpathconf(dirFd, _PC_NAME_MAX));
  const uint64_t maxFiles = loadableFileLimit();
  // What the journal says, where it can be read.
  DecodedIntent decoded;
  Journal old;
  std::string why;
  FailureCode whyKind = FailureCode::kRefused;
  bool complete = false;
  if (!file.head.empty() || file.size > 0) {
    if (legacy) {
      Result<Journal> read = file.size > kMaxJournalBytes
                                 ? Result<Journal>(Failure{FailureCode::kRefused,
                                                           std::to_string(file.size) + " bytes long; a journal has at most " +
                                                               std::to_string(kMaxJournalBytes)})
                                 : decodeJournal(file.head, nameMax);
      if (read.ok() && read.value().names.count() > maxFiles)
        read = Failure{FailureCode::kRefused, "it names " + std::to_string(read.value().names.count()) +
                                                  " files; a map that can be loaded here has at most " +
                                                  std::to_string(maxFiles)};
      complete = read.ok();
      if (complete) {
        old = std::move(read.value());
        found.names = old.names;
      } else {
        why = read.failure().reason;
        whyKind = read.failure().code;
      }
    } else {
      Result<DecodedIntent> read = decodeIntent(file.head, nameMax, maxFiles);
      if (read.ok() && file.size > read.value().maxBytes())
        read = Failure{FailureCode::kRefused, std::to_string(file.size) + " bytes long; the journal of its map has at most " +
                                                  std::to_string(read.value().maxBytes())};
      complete = read.ok();
      if (complete) {
        decoded = std::move(read.value());
        found.names = decoded.intent.names;
      } else {
        why = read.failure().reason;
        whyKind = read.failure().code;
      }
    }
    found.namesKnown = complete;
  }
  const bool namesThis = found.namesKnown && found.names.base == base;
  if (namesAnother != nullptr) *namesAnother = found.namesKnown && !namesThis;
  // Left standing: it blocks the map it names, and a save of this map needs
  // the name of its own journal.
  auto stand = [&](const std::string& reason, bool readOnly) {
    found.why = reason;
    found.blocksLoad = namesThis;
    found.blocksSave = namesThis || !legacy;
    found.wayOut = wayOutOf(found, readOnly);
    // A load it refuses says why in its failure.
    if (!readOnly && !found.blocksLoad) warn(warnings, ignoring(name, dir, reason));
    if (found.blocksSave) *pending = found;
  };
  if (!file.notOwn.empty()) {
    stand(file.notOwn, false);
    return {};
  }
  const bool cutOff =
      file.size == 0 || whyKind == FailureCode::kIncomplete || whyKind == FailureCode::kCorrupt;
  if (!complete && !cutOff) {
    stand(why, false);
    return {};
  }
  if (const Status canWrite = writable(dirFd); !canWrite.ok()) {
    stand(canWrite.reason(), true);
    return {};
  }
  Settled settled = Settled::kUndone;
  std::string ignored;
  Warnings left;  // what it left
  if (complete) {
    const Status settling = legacy ? settleEarlier(dirFd, dir, old, &settled, &ignored, &left)
                                   : settleIntent(dirFd, dir, file, decoded, &settled, &ignored, &left);
    warn(warnings, left);
    if (!settling.ok())
      return fail(FailureCode::kCannotWrite,
                  "an interrupted save in " + quoted(dir) + " cannot be settled: " + settling.reason());
    if (!ignored.empty()) {
      stand(ignored, false);
      return {};
    }
  }
  // Cut off while it was written: nothing was made yet by this version,
  // while an earlier one made its staging directory first, which is left.
  if (sys::unlinkAt(dirFd, name.c_str(), 0) != 0)
    return fail(FailureCode::kCannotWrite, "cannot remove " + quoted(name) + " from " + quoted(dir) + ": " + errnoText());
  if (settled == Settled::kFinished) {
    warn(warnings, "finished an interrupted save of " + std::to_string(found.names.count()) + " files in " +
                       quoted(dir));
  } else if (legacy && !complete) {
    warn(warnings, "removed the journal an interrupted save by an earlier version left in " + quoted(dir) +
                       ", cut off before its commit point: the maps there are as they were before it; a staging "
                       "directory it made before its journal is left as it is");
  } else if (!(legacy && old.newInPlace) && left.empty()) {
    warn(warnings, "removed the files of an interrupted save in " + quoted(dir) +
                       "; the files there are as they were before it");
  }
  return {};
}

}  // namespace
}  // namespace recovery

using recovery::JournalFile;
using recovery::openJournal;
using recovery::nameLimit;
using recovery::recoverJournal;

std::string PendingJournal::describe() const {
  return quoted(name) + (ownerKnown ? " of uid " + std::to_string(owner) : "");
}

Result<bool> needsRecovery(int dirFd, const std::string& base) {
  const size_t nameMax = nameLimit(::fpathconf(dirFd, _PC_NAME_MAX));
  struct statx st;
  for (const std::string& name : {std::string(kJournalName), journalNameOf(base, nameMax)}) {
    if (sys::statAt(dirFd, name.c_str(), &st) == 0) return true;
    if (errno != ENOENT) return Failure{FailureCode::kRefused, errnoText()};
  }
  return false;
}

Result<bool> journalAtPath(const std::string& dir, const std::string& base, PendingJournal* pending) {
  const size_t nameMax = nameLimit(::pathconf(dir.c_str(), _PC_NAME_MAX));
  for (const std::string& name : {journalNameOf(base, nameMax), std::string(kJournalName)}) {
    *pending = PendingJournal{};
    pending->name = name;
    JournalFile file;
    const std::string path = joinPath(dir, name);
    const Status opened = openJournal(AT_FDCWD, path.c_str(), kJournalName, &file, pending);
    if (!opened.ok()) {
      if (opened.failure().code == FailureCode::kNotFound) continue;
      return Failure{FailureCode::kRefused, opened.reason(), opened.failure().error};
    }
    if (name == kJournalName) {
      const Result<Journal> journal = decodeJournal(file.head, 255);
      if (journal.ok()) {
        pending->namesKnown = true;
        pending->names = journal.value().names;
        if (journal.value().names.base != base) continue;  // another map's
      }
    } else {
      const Result<DecodedIntent> intent = decodeIntent(file.head, 255, kMaxCommitFiles);
      if (intent.ok()) {
        pending->namesKnown = true;
        pending->names = intent.value().intent.names;
      }
    }
    return true;
  }
  *pending = PendingJournal{};
  return false;
}

Status recoverMap(int dirFd, const std::string& dir, const std::string& base, PendingJournal* pending,
                  Warnings* warnings) {
  *pending = PendingJournal{};
  const size_t nameMax = nameLimit(::fpathconf(dirFd, _PC_NAME_MAX));
  bool namesAnother = false;
  Status recovered = recoverJournal(dirFd, dir, kJournalName, true, base, pending, warnings, &namesAnother);
  // The journal of earlier versions stood for the whole directory: one that
  // cannot be settled now stops only the map it names.
  if (!recovered.ok() && namesAnother) {
    warn(warnings, recovered.reason());
    recovered = {};
  }
  if (!recovered.ok() || pending->present) return recovered;
  return recoverJournal(dirFd, dir, journalNameOf(base, nameMax), false, base, pending, warnings);
}
