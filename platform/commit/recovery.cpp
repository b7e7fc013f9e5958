#include "platform/commit/recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "platform/commit/ownership.h"
#include "platform/commit/system_calls.h"
#include "platform/commit/unique_fd.h"
#include "platform/interrupt.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace {

std::string ignoring(const std::string& name, const std::string& dir, const std::string& why) {
  return "ignoring " + quoted(name) + " in " + quoted(dir) + ": " + why;
}

Status interrupted() { return fail(FailureCode::kCannotWrite, interruptionReason(pendingSignal())); }

std::string typeOf(mode_t mode) {
  return S_ISLNK(mode) ? "a symbolic link" : S_ISDIR(mode) ? "a directory, not a file" : "not a regular file";
}

// What stands at a journal's name: read no further than its first
// kMaxJournalBytes, the rest read on demand through `fd`.
struct JournalFile {
  std::string notOwn;  // why it is not this user's own journal; empty when it is
  std::string head;    // its first bytes, when it could be read
  uint64_t size = 0;
  UniqueFd fd;
};

// False when nothing is at `name` (errno ENOENT) or that cannot be told.
bool openJournal(int at, const char* name, const char* label, JournalFile* file, PendingJournal* pending) {
  struct statx entry;
  if (sys::statAt(at, name, &entry) != 0) return false;
  pending->present = true;
  pending->owner = entry.stx_uid;
  pending->ownerKnown = true;
  if (!S_ISREG(entry.stx_mode)) {  // a device is never opened, a link never followed
    file->notOwn = typeOf(entry.stx_mode);
    return true;
  }
  file->fd = UniqueFd(sys::openAt(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file->fd.fd() < 0) {
    file->notOwn = whyNotOpened(errno);
    return true;
  }
  struct stat st;
  if (::fstat(file->fd.fd(), &st) != 0) {
    file->notOwn = "cannot be examined: " + errnoText();
    return true;
  }
  pending->owner = st.st_uid;
  file->notOwn = whyNotOwn(st, S_IFREG);
  if (!S_ISREG(st.st_mode)) return true;
  file->size = static_cast<uint64_t>(st.st_size);
  char buffer[kMaxJournalBytes];
  size_t got = 0;
  while (got < sizeof buffer && got < file->size) {
    const ssize_t n = sys::read(file->fd.fd(), buffer + got, sizeof buffer - got, label);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (file->notOwn.empty()) file->notOwn = "cannot be read: " + errnoText();
      return true;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  file->head.assign(buffer, got);
  return true;
}

// `size` bytes at `offset` of the journal; fewer where it ends.
bool readAt(const JournalFile& file, uint64_t offset, size_t size, std::string* out) {
  out->assign(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(file.fd.fd(), out->data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out->resize(got);
  return true;
}

bool readRecord(const JournalFile& file, uint64_t offset, uint64_t sum, RecordKind kind, uint64_t index,
                JournalRecord* record) {
  std::string bytes;
  return readAt(file, offset, kRecordBytes, &bytes) && decodeRecord(bytes, sum, kind, index, record);
}

// A directory opened as `name` in `parent` when it is this user's own; -1
// when there is none; else refused with why it is not this user's own.
Result<int> openOwnDirectory(int parent, const char* name) {
  const int fd = sys::openAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    // O_DIRECTORY speaks of a link to a directory as of a file.
    if ((error == ENOTDIR || error == ELOOP) && ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      return Failure{FailureCode::kRefused, S_ISLNK(st.st_mode) ? "a symbolic link" : "not a directory"};
    if (error == ENOENT) return -1;
    return Failure{FailureCode::kRefused, whyNotOpened(error)};
  }
  struct stat st;
  const std::string why = ::fstat(fd, &st) != 0 ? "cannot be examined: " + errnoText() : whyNotOwn(st, S_IFDIR);
  if (!why.empty()) {
    ::close(fd);
    return Failure{FailureCode::kRefused, why};
  }
  return fd;
}

bool sameDirectory(const struct statx& st, const JournalRecord& record) {
  if (makedev(st.stx_dev_major, st.stx_dev_minor) != record.a || st.stx_ino != record.b) return false;
  if (record.c == UINT64_MAX || (st.stx_mask & STATX_BTIME) == 0) return true;
  return static_cast<uint64_t>(st.stx_btime.tv_sec) == record.c && st.stx_btime.tv_nsec == record.d;
}

// The staging directory of a save, opened and proved: by the identity its
// journal recorded as it was made; without that record (the run died before
// writing it) it can hold nothing yet, and is only ever removed empty.
struct Staging {
  UniqueFd fd;           // -1: nothing at its name
  bool proved = false;     // the recorded directory
  std::string notProved;   // why what is at its name is not
};

Staging openStaging(int dirFd, const std::string& name, const JournalRecord* record) {
  Staging staging;
  const Result<int> opened = openOwnDirectory(dirFd, name.c_str());
  if (!opened.ok()) {
    staging.notProved = opened.failure().reason;
    return staging;
  }
  staging.fd = UniqueFd(opened.value());
  if (staging.fd.fd() < 0) return staging;
  if (record == nullptr) return staging;
  struct statx st;
  if (::statx(staging.fd.fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    staging.notProved = "cannot be examined: " + errnoText();
  } else if (!sameDirectory(st, *record)) {
    staging.notProved = "not the directory it made there";
  } else {
    staging.proved = true;
  }
  return staging;
}

std::string leftStaging(const std::string& name, const std::string& dir, const std::string& header,
                        const std::string& why) {
  return "left " + quoted(name) + " in " + quoted(dir) + " as it is: " + why +
         ", so it cannot be proved what the interrupted save of " + quoted(header) +
         " staged; look inside before removing it";
}

// Removes the staging directory of a settled save: in a proved one the files
// the journal names (those of `first` to `end`), each checked, then its
// slots and itself, which must then be empty; of one not proved only an
// empty directory. Never anything else. What it had to leave is told in
// `warning`.
Status removeStaging(int dirFd, const std::string& dir, const SaveIntent& intent, Staging& staging, uint64_t first,
                     uint64_t end, std::string* warning) {
  const std::string header = intent.names.header();
  if (staging.fd.fd() < 0) {
    if (!staging.notProved.empty()) addLine(warning, leftStaging(intent.staging, dir, header, "it is " + staging.notProved));
    return {};
  }
  std::string why;
  if (staging.proved) {
    std::vector<UniqueFd> slots;
    if (intent.slots <= 1) {
      slots.emplace_back(::fcntl(staging.fd.fd(), F_DUPFD_CLOEXEC, 0));
    } else {
      for (uint32_t s = 0; s < intent.slots; ++s) {
        const Result<int> slot = openOwnDirectory(staging.fd.fd(), std::to_string(s).c_str());
        slots.emplace_back(slot.ok() ? slot.value() : -1);
        if (!slot.ok() && why.empty()) why = "its slot " + quoted(std::to_string(s)) + " is " + slot.failure().reason;
      }
    }
    for (uint64_t i = first; i < end; ++i) {
      if (pendingSignal() != 0) return interrupted();
      const int slot = slots[intent.slots <= 1 ? 0 : slotOf(i, intent.slots)].fd();
      if (slot < 0) continue;
      const std::string name = intent.names.name(i);
      struct stat st;
      if (::fstatat(slot, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string notOwn = whyNotOwnStaged(st);
      if (!notOwn.empty()) {
        if (why.empty()) why = quoted(name) + " in it is " + notOwn;
        continue;
      }
      if (sys::unlinkAt(slot, name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(FailureCode::kCannotWrite, "cannot remove the staged " + quoted(name) + ": " + errnoText());
    }
    if (intent.slots > 1) {
      for (uint32_t s = 0; s < intent.slots; ++s) {
        if (slots[s].fd() < 0) continue;
        const std::string slot = std::to_string(s);
        if (sys::unlinkAt(staging.fd.fd(), slot.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && why.empty())
          why = "its slot " + quoted(slot) + " holds what the save did not stage there";
      }
    }
  } else if (!staging.notProved.empty()) {
    why = "it is " + staging.notProved;
  }
  // rmdir: a directory that holds anything stays.
  if (sys::unlinkAt(dirFd, intent.staging.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && why.empty())
    why = "it holds what the save did not stage there";
  if (!why.empty()) addLine(warning, leftStaging(intent.staging, dir, header, why));
  return {};
}

// Where the settling of a journal ended.
enum class Settled { kFinished, kUndone, kStanding };

// Finishes a staged save past its commit point: every staged file checked,
// then each renamed into place. `ignored` says why it acted on nothing.
Status finishStaged(int dirFd, const std::string& dir, const SaveIntent& intent, Staging& staging,
                    std::string* ignored) {
  if (staging.fd.fd() < 0 && staging.notProved.empty()) return {};  // gone: every file was put in place
  if (!staging.proved) {
    *ignored = "its staging directory " + quoted(intent.staging) + " is " + staging.notProved;
    return {};
  }
  std::vector<UniqueFd> slots;
  if (intent.slots <= 1) {
    slots.emplace_back(::fcntl(staging.fd.fd(), F_DUPFD_CLOEXEC, 0));
  } else {
    for (uint32_t s = 0; s < intent.slots; ++s) {
      const Result<int> slot = openOwnDirectory(staging.fd.fd(), std::to_string(s).c_str());
      if (!slot.ok()) {
        *ignored = "its staging directory " + quoted(intent.staging) + ": its slot " + quoted(std::to_string(s)) +
                   " is " + slot.failure().reason;
        return {};
      }
      slots.emplace_back(slot.value());
    }
  }
  const uint64_t count = intent.names.count();
  for (uint64_t i = 0; i < count; ++i) {  // every file checked before any is moved
    if (pendingSignal() != 0) return interrupted();
    const int slot = slots[slotOf(i, intent.slots)].fd();
    if (slot < 0) continue;
    const std::string name = intent.names.name(i);
    struct stat st;
    if (::fstatat(slot, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // put in place before the interruption
      return fail(FailureCode::kCannotWrite, "cannot examine the staged " + quoted(name) + ": " + errnoText());
    }
    const std::string notOwn = whyNotOwnStaged(st);
    if (!notOwn.empty()) {
      *ignored = "its staged " + quoted(name) + " is " + notOwn;
      return {};
    }
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (pendingSignal() != 0) return interrupted();
    const int slot = slots[slotOf(i, intent.slots)].fd();
    if (slot < 0) continue;
    const std::string name = intent.names.name(i);
    if (sys::renameAt(slot, name.c_str(), dirFd, name.c_str()) != 0 && errno != ENOENT)
      return fail(FailureCode::kCannotWrite, "cannot put " + quoted(name) + " in place (" + errnoText() +
                                                 "); once it can be replaced, the next load or save of " +
                                                 quoted(intent.names.header()) + " there finishes it");
  }
  if (sys::syncDirectory(dirFd, dir.c_str()) != 0)
    return fail(FailureCode::kCannotWrite, "cannot sync the directory: " + errnoText());
  return {};
}

// Removes the new files an uncommitted save made in place that are still
// the files it recorded; tells those it leaves.
Status removeMadeInPlace(int dirFd, const std::string& dir, const JournalFile& file, const DecodedIntent& decoded,
                         uint64_t device, std::string* warning) {
  const SaveIntent& intent = decoded.intent;
  const uint64_t sectors = intent.names.count() - 1;
  constexpr uint64_t kBatch = 1024;
  uint64_t left = 0;
  std::string firstLeft, why;
  std::string bytes;
  for (uint64_t start = 0; start < sectors; start += kBatch) {
    const uint64_t n = std::min(kBatch, sectors - start);
    if (!readAt(file, decoded.fileRecord(start), n * kRecordBytes, &bytes))
      return fail(FailureCode::kCannotWrite, "cannot read its journal: " + errnoText());
    for (uint64_t k = 0; k < n; ++k) {
      if (pendingSignal() != 0) return interrupted();
      JournalRecord record;
      if ((k + 1) * kRecordBytes > bytes.size() ||
          !decodeRecord(std::string_view(bytes).substr(k * kRecordBytes, kRecordBytes), decoded.sum,
                        RecordKind::kFile, start + k, &record))
        continue;  // never made under its name: whatever is there is not this save's
      const std::string name = intent.names.name(start + k);
      struct statx st;
      if (sys::statAt(dirFd, name.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        return fail(FailureCode::kCannotWrite, "cannot examine " + quoted(name) + ": " + errnoText());
      }
      const std::string notMade = whyNotRecordedFile(st, record, device);
      if (!notMade.empty()) {
        if (left++ == 0) {
          firstLeft = name;
          why = notMade;
        }
        continue;
      }
      if (sys::unlinkAt(dirFd, name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(FailureCode::kCannotWrite, "cannot remove " + quoted(name) + ": " + errnoText());
    }
  }
  if (left > 0)
    addLine(warning, "left " + quoted(firstLeft) + (left > 1 ? " and " + std::to_string(left - 1) + " other files" : "") +
                         " in " + quoted(dir) + " as " + (left > 1 ? "they are" : "it is") +
                         ": the interrupted save of " + quoted(intent.names.header()) + " made " +
                         (left > 1 ? "files under their names, but these are" : "a file under that name, but this is") +
                         " not what it wrote (" + why + "); the save was undone without " +
                         (left > 1 ? "them" : "it"));
  return {};
}

// Settles the journal of this user's own save: finished past its commit
// point, undone before it. `ignored` says why it acted on nothing.
Status settleIntent(int dirFd, const std::string& dir, const JournalFile& file, const DecodedIntent& decoded,
                    Settled* settled, std::string* ignored, std::string* warning) {
  const SaveIntent& intent = decoded.intent;
  JournalRecord dirRecord, commit;
  const bool dirRecorded =
      readRecord(file, decoded.directoryRecord(), decoded.sum, RecordKind::kDirectory, 0, &dirRecord);
  const bool committed = dirRecorded && readRecord(file, decoded.commitRecord(), decoded.sum, RecordKind::kCommit, 0, &commit);
  Staging staging = openStaging(dirFd, intent.staging, dirRecorded ? &dirRecord : nullptr);
  const uint64_t count = intent.names.count();
  if (!intent.inPlace && committed) {
    const Status finished = finishStaged(dirFd, dir, intent, staging, ignored);
    if (!finished.ok() || !ignored->empty()) return finished;
    *settled = Settled::kFinished;
    return removeStaging(dirFd, dir, intent, staging, 0, count, warning);
  }
  // A new map made in place is committed once its staged header has left
  // the staging directory: the header's rename is the commit point.
  bool headerStaged = !committed;
  if (committed && staging.proved) {
    struct stat st;
    const std::string header = intent.names.header();
    headerStaged = ::fstatat(staging.fd.fd(), header.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   static_cast<uint64_t>(st.st_ino) == commit.a;
  }
  if (intent.inPlace && !headerStaged) {
    *settled = Settled::kFinished;
    return removeStaging(dirFd, dir, intent, staging, count - 1, count, warning);
  }
  *settled = Settled::kUndone;
  if (intent.inPlace && dirRecorded) {
    const Status removed = removeMadeInPlace(dirFd, dir, file, decoded, dirRecord.a, warning);
    if (!removed.ok()) return removed;
    if (sys::syncDirectory(dirFd, dir.c_str()) != 0)
      return fail(FailureCode::kCannotWrite, "cannot sync the directory: " + errnoText());
  }
  return removeStaging(dirFd, dir, intent, staging, intent.inPlace ? count - 1 : 0, count, warning);
}

// Settles a journal of an earlier version (kJournalName), this user's own
// and complete. Its staging directory was not recorded: a staged save past
// its commit point is finished as that version did, the directories it
// leaves removed only when empty; the new files of a save made in place
// that it did not commit cannot be told from files put there since, and stay.
Status settleLegacy(int dirFd, const std::string& dir, const Journal& journal, Settled* settled, std::string* ignored,
                    std::string* warning) {
  const SaveIntent intent{journal.newInPlace, journal.staging, journal.slots, journal.names};
  Staging staging = openStaging(dirFd, journal.staging, nullptr);
  if (!staging.notProved.empty()) {
    *ignored = "its staging directory " + quoted(journal.staging) + " is " + staging.notProved;
    return {};
  }
  staging.proved = staging.fd.fd() >= 0;  // proved as that version proved it
  if (!journal.newInPlace) {
    const Status finished = finishStaged(dirFd, dir, intent, staging, ignored);
    if (!finished.ok() || !ignored->empty()) return finished;
    *settled = Settled::kFinished;
    staging.proved = false;  // its directories go only when empty
    return removeStaging(dirFd, dir, intent, staging, 0, 0, warning);
  }
  const std::string header = journal.names.header();
  struct stat st;
  const bool made = ::fstatat(dirFd, header.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                    static_cast<uint64_t>(st.st_ino) == journal.headerInode;
  if (made) {
    *settled = Settled::kFinished;
    staging.proved = false;
    return removeStaging(dirFd, dir, intent, staging, 0, 0, warning);
  }
  *settled = Settled::kUndone;
  addLine(warning, "an interrupted save of " + quoted(header) + " by an earlier version in " + quoted(dir) +
                       " was not finished: the files it made under the names of that map" +
                       (staging.fd.fd() >= 0 ? " and " + quoted(journal.staging) : "") +
                       " are left as they are, since that version recorded too little to tell them from files put "
                       "there since; remove them unless they are files you want");
  return {};
}

bool writable(int dirFd, std::string* why) {
  if (sys::accessAt(dirFd, ".", W_OK | X_OK) == 0) return true;
  *why = "this user cannot write in the directory (" + errnoText() + ")";
  return false;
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
                      const std::string& base, PendingJournal* pending, std::string* warning,
                      bool* namesAnother = nullptr) {
  PendingJournal found;
  found.name = name;
  JournalFile file;
  if (!openJournal(dirFd, name.c_str(), kJournalName, &file, &found)) {
    if (errno == ENOENT) return {};
    return fail(FailureCode::kCannotWrite, "cannot look for an interrupted save in " + quoted(dir) + ": " + errnoText());
  }
  const long nameMaxValue = ::fpathconf(dirFd, _PC_NAME_MAX);
  const size_t nameMax = nameMaxValue > 0 ? static_cast<size_t>(nameMaxValue) : 255;
  const uint64_t maxFiles = loadableFileLimit();
  // What the journal says, where it can be read.
  DecodedIntent decoded;
  Journal old;
  std::string why;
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
    if (!readOnly && !found.blocksLoad) addLine(warning, ignoring(name, dir, reason));
    if (found.blocksSave) *pending = found;
  };
  if (!file.notOwn.empty()) {
    stand(file.notOwn, false);
    return {};
  }
  const bool cutOff = file.size == 0 || why == "it is incomplete" || why == "its checksum does not match";
  if (!complete && !cutOff) {
    stand(why, false);
    return {};
  }
  std::string readOnly;
  if (!writable(dirFd, &readOnly)) {
    stand(readOnly, true);
    return {};
  }
  Settled settled = Settled::kUndone;
  std::string ignored, left;  // what it left is told in `left`
  if (complete) {
    const Status settling = legacy ? settleLegacy(dirFd, dir, old, &settled, &ignored, &left)
                                   : settleIntent(dirFd, dir, file, decoded, &settled, &ignored, &left);
    addLine(warning, left);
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
    addLine(warning, "finished an interrupted save of " + std::to_string(found.names.count()) + " files in " +
                         quoted(dir));
  } else if (legacy && !complete) {
    addLine(warning, "removed the journal an interrupted save by an earlier version left in " + quoted(dir) +
                         ", cut off before its commit point: the maps there are as they were before it; a staging "
                         "directory it made before its journal is left as it is");
  } else if (!(legacy && old.newInPlace) && left.empty()) {
    addLine(warning, "removed the files of an interrupted save in " + quoted(dir) +
                         "; the files there are as they were before it");
  }
  return {};
}

}  // namespace

std::string PendingJournal::describe() const {
  return quoted(name) + (ownerKnown ? " of uid " + std::to_string(owner) : "");
}

bool directoryRecordOf(int fd, JournalRecord* record) {
  struct statx st;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return false;
  record->a = makedev(st.stx_dev_major, st.stx_dev_minor);
  record->b = st.stx_ino;
  const bool born = (st.stx_mask & STATX_BTIME) != 0;
  record->c = born ? static_cast<uint64_t>(st.stx_btime.tv_sec) : UINT64_MAX;
  record->d = born ? st.stx_btime.tv_nsec : 0;
  return true;
}

bool fileRecordOf(int fd, JournalRecord* record) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  record->a = st.st_ino;
  record->b = static_cast<uint64_t>(st.st_size);
  record->c = static_cast<uint64_t>(st.st_mtim.tv_sec);
  record->d = static_cast<uint64_t>(st.st_mtim.tv_nsec);
  return true;
}

std::string whyNotRecordedFile(const struct statx& st, const JournalRecord& record, uint64_t device) {
  if (!S_ISREG(st.stx_mode)) return typeOf(st.stx_mode);
  if (st.stx_uid != ::geteuid()) return "owned by uid " + std::to_string(st.stx_uid) + ", not by this user";
  if (st.stx_nlink != 1) return "linked under " + std::to_string(st.stx_nlink) + " names";
  if (makedev(st.stx_dev_major, st.stx_dev_minor) != device || st.stx_ino != record.a) return "another file";
  if (st.stx_size != record.b || static_cast<uint64_t>(st.stx_mtime.tv_sec) != record.c ||
      st.stx_mtime.tv_nsec != record.d)
    return "written since";
  return "";
}

Result<bool> needsRecovery(int dirFd, const std::string& base) {
  const long nameMax = ::fpathconf(dirFd, _PC_NAME_MAX);
  struct statx st;
  for (const std::string& name : {std::string(kJournalName), journalNameOf(base, nameMax > 0 ? static_cast<size_t>(nameMax) : 255)}) {
    if (sys::statAt(dirFd, name.c_str(), &st) == 0) return true;
    if (errno != ENOENT) return Failure{FailureCode::kRefused, errnoText()};
  }
  return false;
}

Result<bool> journalAtPath(const std::string& dir, const std::string& base, PendingJournal* pending) {
  const long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  for (const std::string& name : {journalNameOf(base, nameMax > 0 ? static_cast<size_t>(nameMax) : 255), std::string(kJournalName)}) {
    *pending = PendingJournal{};
    pending->name = name;
    JournalFile file;
    const std::string path = joinPath(dir, name);
    if (!openJournal(AT_FDCWD, path.c_str(), kJournalName, &file, pending)) {
      if (errno == ENOENT) continue;
      return Failure{FailureCode::kRefused, errnoText()};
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
                  std::string* warning) {
  *pending = PendingJournal{};
  const long nameMax = ::fpathconf(dirFd, _PC_NAME_MAX);
  bool namesAnother = false;
  Status recovered = recoverJournal(dirFd, dir, kJournalName, true, base, pending, warning, &namesAnother);
  // The journal of earlier versions stood for the whole directory: one that
  // cannot be settled now stops only the map it names.
  if (!recovered.ok() && namesAnother) {
    addLine(warning, recovered.reason());
    recovered = {};
  }
  if (!recovered.ok() || pending->present) return recovered;
  return recoverJournal(dirFd, dir, journalNameOf(base, nameMax > 0 ? static_cast<size_t>(nameMax) : 255), false,
                        base, pending, warning);
}
