#ifndef SECTORMAP_PLATFORM_COMMIT_FILE_SET_COMMIT_H_
#define SECTORMAP_PLATFORM_COMMIT_FILE_SET_COMMIT_H_

// The commit that replaces a map's set of files in one directory all or
// nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/commit/background_flush.h"
#include "platform/commit/directory_lock.h"
#include "platform/commit/final_name.h"
#include "platform/commit/journal.h"
#include "platform/commit/unique_fd.h"
#include "platform/failure.h"
#include "platform/warnings.h"

/// Replaces the files of a map in one directory all or nothing, so that a
/// failure, a signal or a crash at any moment leaves either every old file or
/// every new one, and a reported success is on disk:
///  1. begin() locks the directory exclusively, completes or undoes what an
///     interrupted commit of this user left there (recoverDirectory), refuses
///     while another's journal stands there, and checks every final name
///     (length, type, whether this user may replace it): a failure changes
///     nothing;
///  2. create() and finish() stage each file in a staging directory of this
///     run (kStagingName and a token, 0700, locked while the run lives),
///     keeping the permission bits (less setuid and setgid), owner and group
///     of the file it replaces, and start each file's writeback (where the
///     process may run on more than two processors);
///  3. commit() makes the staged data durable, writes and syncs the journal
///     kJournalName (the commit point), renames every file into place (the
///     sector files of a large map many at once), the header last (a symlink
///     at a final name is replaced as a link; its target stays untouched),
///     syncs the directory and removes the journal and the staging directory.
/// A new map, where none of the names is taken, needs no renames but the
/// header's (kNewInPlace): begin() stages the header, empty, and writes and
/// syncs a journal naming it by its inode; the sector files are created
/// under their final names; commit() makes them and their names durable and
/// renames the header into place (the commit point; there was no map before
/// it), then syncs the directory and removes the journal.
/// Before the commit point the object removes what it staged when it goes,
/// through the descriptors it holds: nothing else of the directory's.
class FileSetCommit {
 public:
  /// How the staged data is made durable before the commit point.
  enum class Durability {
    kSyncFileSystem,  ///< one syncfs of the file system
    kSyncEachFile,    ///< fdatasync of each staged file, many at once, then of its directory
    /// Each file for a few files, or while the system holds much more
    /// unwritten data than the commit wrote (another process writing, whose
    /// data a syncfs would wait for); one syncfs otherwise.
    kSyncOwnData,
  };

  /// Where the files of a new map are made.
  enum class Placement {
    kStaged,      ///< staged and renamed into place, as every replacement is
    kNewInPlace,  ///< under their final names when none of the names is taken
  };

  /// What commit() achieved.
  enum class Outcome {
    kDone,            ///< every new file is in place and on disk
    kNothingChanged,  ///< failed before the commit point: every old file is intact
    kCompletedLater,  ///< failed after it: the next run in the directory finishes it
  };

  /// Where a commit stands.
  enum class Phase {
    kIdle,       ///< nothing begun, or everything ended
    kStaging,    ///< the directory is locked and files are being staged
    kJournaled,  ///< past the commit point: the new files are the files
    kInPlace,    ///< every file renamed into place
  };

  /// The index that begin() and commit() report for a fault of the
  /// directory rather than of one name.
  static constexpr size_t kDirectory = SIZE_MAX;

  /// What commit() achieved, and when not kDone, at which name and why.
  struct Committed {
    Outcome outcome = Outcome::kDone;
    size_t failed = kDirectory;  ///< the name at fault, or kDirectory
    Status status;               ///< why, when not kDone
  };

  FileSetCommit();
  ~FileSetCommit();
  FileSetCommit(const FileSetCommit&) = delete;
  FileSetCommit& operator=(const FileSetCommit&) = delete;

  /// Step 1 and the start of 2: locks `dir`, recovers, checks the names and
  /// makes the staging directory with `slots` subdirectories (1: none), so
  /// that threads staging files at once do not all wait for one directory;
  /// for a new map placed in place, stages the header and writes the
  /// journal (a failure of either is the header's). On failure `failed`
  /// holds the index of the name at fault (or kDirectory); what was done on
  /// the way (a recovery) goes to `warnings`.
  Status begin(const std::string& dir, const MapFileNames& names, Durability durability, uint32_t slots,
               Placement placement, size_t* failed, Warnings* warnings);

  /// Whether the file at the final name of `index` already holds exactly the
  /// `size` bytes at `data`, so that it stays this commit's file, neither
  /// staged nor renamed (nor its old blocks freed): a regular file of this
  /// user's with one link and no setuid or setgid bit, in a commit that
  /// replaces files. A file kept is made durable with the staged ones; one
  /// that cannot be read or compared is not kept. Instead of create(), on
  /// any thread; each name once.
  bool keepIfSame(size_t index, const void* data, size_t size);

  /// Creates the staged file of name `index`, open. Different names may be
  /// staged on different threads; each once.
  Result<UniqueFd> create(size_t index);

  /// Writes all `size` bytes to the staged file of name `index`.
  Status write(size_t index, const UniqueFd& entry, const void* data, size_t size);

  /// Completes the staged file of name `index`: starts its writeback (on
  /// more than two processors) and closes it.
  Status finish(size_t index, UniqueFd entry);

  /// Step 3. A pending termination signal before the commit point fails it;
  /// past the commit point the commit is finished regardless. On failure
  /// the result holds the name at fault (or kDirectory) and the reason,
  /// which says whether the next run finishes the commit.
  Committed commit(Warnings* warnings);

  /// Removes what was staged, if the commit point was not passed, and
  /// unlocks the directory.
  void discard();

  /// The final name of file `index`.
  std::string name(size_t index) const { return names_.name(index); }
  /// The directory as begin() was given it.
  const std::string& directory() const { return dir_; }
  Phase phase() const { return phase_; }
  /// Whether begin() chose to make the new map's files in place.
  bool newInPlace() const;

 private:
  // How the files are made and put in place: staged, or a new map made in
  // place (commit_protocol.h). What both do is this class's.
  class Protocol;
  class Staged;
  class NewInPlace;
  static const Protocol& stagedProtocol();
  static const Protocol& newInPlaceProtocol();

  Status lockAndRecover(Warnings* warnings);
  Status checkNames(size_t* failed);
  Status writeIntent(uint32_t slots);
  Status record(RecordKind kind, uint64_t index, const JournalRecord& what);
  Status makeStaging();
  Status stageHeaderAhead();
  int directoryOf(size_t index) const;
  int slotDirectoryOf(size_t index) const;
  Result<UniqueFd> adopt(size_t index, UniqueFd entry);
  std::string finishedLater() const;
  Status putHeaderInPlace();
  Status syncStagedData(size_t* failed);
  Status syncEachStagedFile(unsigned threads, size_t* failed);
  Status syncStaging();
  Status writeCommitRecord();
  Status putInPlace(size_t* failed, size_t* links, std::string* firstLink);
  bool removeStaged();
  void removeJournal();
  bool removeStagingDirectory();
  Committed giveUp(size_t failed, Status why);

  Phase phase_ = Phase::kIdle;
  std::string dir_;
  MapFileNames names_;
  Durability durability_ = Durability::kSyncFileSystem;
  DirectoryLock lock_;
  std::vector<FinalName> finals_;
  std::vector<uint8_t> staged_;  ///< create() made the staged file of the index (kNamed: and named it in place)
  static constexpr uint8_t kNamed = 2;
  static constexpr uint8_t kKept = 3;  ///< keepIfSame() kept the file at its final name
  std::atomic<bool> kept_{false};      ///< some file was kept
  bool ownDirectory_ = false;          ///< the directory is this user's, and only it may write there
  std::vector<JournalRecord> made_;  ///< what was recorded of each file made in place
  std::atomic<uint64_t> stagedBytes_{0};
  std::string stagingName_;
  int staging_ = -1;             ///< the staging directory, open and locked
  dev_t stagingDevice_ = 0;
  ino_t stagingInode_ = 0;
  std::vector<int> slots_;       ///< its slot directories, open (staging_ itself when one)
  const Protocol* protocol_;     ///< staged unless begin() chose to make the files in place
  bool startWriteback_ = true;   ///< finish() starts each file's writeback
  /// Where it does not: the kernel's flushers, set on as the staged data
  /// grows by kFlushEvery (on a few processors, for many files).
  std::unique_ptr<BackgroundFlush> flush_;
  std::atomic<uint64_t> nextFlushAt_{0};
  UniqueFd header_;              ///< the header staged ahead, until create() hands it out
  ino_t headerInode_ = 0;
  bool journalWritten_ = false;
  std::string journalName_;
  int journalFd_ = -1;           ///< the journal, open while the commit lasts
  DecodedIntent intent_;         ///< what it holds: where its records go
  uint32_t slotCount_ = 1;
  dev_t journalDevice_ = 0;
  ino_t journalInode_ = 0;
};

#endif  // SECTORMAP_PLATFORM_COMMIT_FILE_SET_COMMIT_H_
