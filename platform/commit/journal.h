#ifndef SECTORMAP_PLATFORM_COMMIT_JOURNAL_H_
#define SECTORMAP_PLATFORM_COMMIT_JOURNAL_H_

// The journal of a map's commit and the names it stands for, as pure code:
// no file is touched here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/failure.h"

/// The journal's name in the map's directory: fixed, so that a run that
/// cannot list the directory can still test for it by path.
inline constexpr char kJournalName[] = ".smtmp-journal";
/// The start of every staging directory's name; a run adds kStagingTokenDigits
/// hexadecimal digits of its own.
inline constexpr char kStagingName[] = ".smtmp-staging";
inline constexpr size_t kStagingTokenDigits = 16;
/// No journal is longer; a longer file is not one and is never read.
inline constexpr uint64_t kMaxJournalBytes = 4096;
/// At most this many files in one commit (sectors and the header).
inline constexpr uint64_t kMaxCommitFiles = uint64_t{1} << 28;

/// The files of one map: the sector files BASE%03u%03u.sec in index order
/// (column fastest), then the header BASE.mp, which therefore comes last.
struct MapFileNames {
  std::string base;
  uint32_t sectorsX = 0;
  uint32_t sectorsY = 0;

  /// Sector files and the header.
  uint64_t count() const { return uint64_t{sectorsX} * sectorsY + 1; }
  /// The name of file `index` (< count()).
  std::string name(uint64_t index) const;
  /// BASE.mp.
  std::string header() const { return base + ".mp"; }
};

/// "BASE%03u%03u.sec": the name of the sector file of column `sx`, row `sy`.
std::string sectorFileNameOf(const std::string& base, uint32_t sx, uint32_t sy);

/// Success when `name` may name a file in a directory: not empty, no '/',
/// not "." or "..", at most `nameMax` bytes. Otherwise refused with the
/// reason.
Status isPlainFileName(std::string_view name, size_t nameMax);

/// Success when every name of `names` is a plain file name within `nameMax`
/// bytes (checked on the longest ones). Otherwise refused with the reason.
Status namesFit(const MapFileNames& names, size_t nameMax);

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

/// The bytes of the journal for `journal`, checksummed.
std::string encodeJournal(const Journal& journal);

/// The journal in `bytes`, when they are a complete journal whose every
/// name passes isPlainFileName within `nameMax` and whose staging name is
/// one a run gives. Otherwise refused with the reason (a journal cut off
/// before its end says "it is incomplete").
Result<Journal> decodeJournal(std::string_view bytes, size_t nameMax);

#endif  // SECTORMAP_PLATFORM_COMMIT_JOURNAL_H_
