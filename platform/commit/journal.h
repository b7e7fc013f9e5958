#ifndef SECTORMAP_PLATFORM_COMMIT_JOURNAL_H_
#define SECTORMAP_PLATFORM_COMMIT_JOURNAL_H_

// The journal of a map's commit, as pure code: no file is touched here. The
// names it stands for are map_file_names'.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/commit/map_file_names.h"
#include "platform/failure.h"

/// The journal's name in the directory of earlier versions, which kept one
/// for all maps there, and the start of each map's own journal's name.
inline constexpr char kJournalName[] = ".smtmp-journal";
/// The start of every staging directory's name; a run adds kStagingTokenDigits
/// hexadecimal digits of its own.
inline constexpr char kStagingName[] = ".smtmp-staging";
inline constexpr size_t kStagingTokenDigits = 16;
/// No journal is longer; a longer file is not one and is never read.
inline constexpr uint64_t kMaxJournalBytes = 4096;
/// At most this many files in one commit (sectors and the header).
inline constexpr uint64_t kMaxCommitFiles = uint64_t{1} << 28;

/// "TOKEN" part check: kStagingName, '-', then kStagingTokenDigits lowercase
/// hexadecimal digits.
bool isStagingName(std::string_view name);

/// What a journal records: where the files were staged (how many slot
/// directories inside it) and which files they are.
struct Journal {
  std::string staging;   ///< the staging directory's name, beside the journal
  uint32_t slots = 1;    ///< subdirectories 0..slots-1 of it hold the files
  MapFileNames names;
  /// The sector files were created under their final names, where no file
  /// was, and only the header was staged, as this inode: the commit is its
  /// rename, and the journal was written before any file was made.
  bool newInPlace = false;
  uint64_t headerInode = 0;
};

/// The slot directory that stages file `index` of a commit with `slots`
/// slots: consecutive runs of 16 files share one.
inline uint32_t slotOf(uint64_t index, uint32_t slots) {
  return slots <= 1 ? 0 : static_cast<uint32_t>((index / 16) % slots);
}
/// The most slot directories a staging directory has.
inline constexpr uint32_t kMaxSlots = 64;

/// The bytes of the journal for `journal`, checksummed, as earlier versions
/// wrote it at kJournalName.
std::string encodeJournal(const Journal& journal);

/// The journal in `bytes`, when they are a complete journal whose every
/// name passes isPlainFileName within `nameMax` and whose staging name is
/// one a run gives. Otherwise a failure with the reason: kIncomplete for a
/// journal cut off before its end, kCorrupt for one whose checksum does not
/// match, kRefused for anything else.
Result<Journal> decodeJournal(std::string_view bytes, size_t nameMax);

// The journal of one map's save, at journalNameOf(base): what it will make
// (the intent, written and synced before anything is made), then fixed-size
// records of what it made, each bound to the intent by its checksum: the
// staging directory's identity, for new files made in place each file's
// identity once written, and last the commit record (the commit point of a
// staged save).

/// The journal's name of the map `base` in a directory whose names may be
/// `nameMax` bytes long: kJournalName, '-', the base name, or where that is
/// too long '#' and 16 hexadecimal digits of a hash of it.
std::string journalNameOf(const std::string& base, size_t nameMax);

/// The memory one loaded sector takes: no map of more sectors than the
/// machine's memory holds of these can have been loaded, and so saved, here.
inline constexpr uint64_t kSectorBlockBytes = 18961;
/// The most files a journal written on this machine names: those of the
/// largest map its memory could hold.
uint64_t loadableFileLimit();

/// What a save will make.
struct SaveIntent {
  bool inPlace = false;  ///< new sector files made under their final names; only the header is staged
  std::string staging;   ///< the staging directory's name, beside the journal
  uint32_t slots = 1;
  MapFileNames names;
};

/// One record: four numbers, checked.
struct JournalRecord {
  uint64_t a = 0, b = 0, c = 0, d = 0;
};
inline constexpr size_t kRecordBytes = 40;

/// The intent's bytes, ending in its checksum line. No intent is longer
/// than kMaxJournalBytes.
std::string encodeIntent(const SaveIntent& intent);

/// A decoded intent, with where its records start and the checksum that
/// binds them.
struct DecodedIntent {
  SaveIntent intent;
  uint64_t length = 0;  ///< bytes of the intent: the first record follows
  uint64_t sum = 0;
  /// Offsets of the records.
  uint64_t directoryRecord() const { return length; }
  uint64_t fileRecord(uint64_t index) const { return length + kRecordBytes * (1 + index); }
  uint64_t commitRecord() const { return fileRecord(intent.inPlace ? intent.names.count() - 1 : 0); }
  /// The longest the journal can be.
  uint64_t maxBytes() const { return commitRecord() + kRecordBytes; }
};

/// The intent at the start of `bytes` (the rest is not looked at), when its
/// names pass isPlainFileName within `nameMax`, its staging name is one a run
/// gives and it names at most `maxFiles` files. Otherwise a failure with the
/// reason, of the kinds decodeJournal gives.
Result<DecodedIntent> decodeIntent(std::string_view bytes, size_t nameMax, uint64_t maxFiles);

/// The kinds of record, each checked as its own.
enum class RecordKind : uint64_t { kDirectory = 1, kFile = 2, kCommit = 3 };

/// The kRecordBytes bytes of record `index` of `kind` in the journal whose
/// intent's checksum is `sum`.
std::string encodeRecord(uint64_t sum, RecordKind kind, uint64_t index, const JournalRecord& record);
/// The record in `bytes` (kRecordBytes of them), when it is one written as
/// record `index` of `kind` for that intent; false for anything else (zeros
/// where none was written, a torn write, another place's record).
bool decodeRecord(std::string_view bytes, uint64_t sum, RecordKind kind, uint64_t index, JournalRecord* record);

#endif  // SECTORMAP_PLATFORM_COMMIT_JOURNAL_H_
