#ifndef SECTORMAP_PLATFORM_FILE_SET_COMMIT_H_
#define SECTORMAP_PLATFORM_FILE_SET_COMMIT_H_

// The commit that replaces a set of files in one directory all or nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/directory_lock.h"

/// The start of every name this tool gives a file of its own: one with this
/// prefix and no journal, found by a run that holds the directory's lock,
/// belongs to no living run and is removed.
inline constexpr char kTemporaryPrefix[] = ".smtmp-";
/// Where a commit keeps the files it stages: a private directory beside the
/// files it replaces, so that they stay on one file system and no staged
/// file ever takes a final name before the commit point.
inline constexpr char kStagingName[] = ".smtmp-staging";
/// The journal whose complete presence marks the commit point: it lists the
/// final names, each staged under the same name in kStagingName.
inline constexpr char kJournalName[] = ".smtmp-journal";

/// Replaces a set of files in one directory all or nothing, so that a
/// failure, a signal or a crash at any moment leaves either every old file or
/// every new one, and a reported success is on disk:
///  1. begin() locks the directory exclusively, completes or undoes what an
///     interrupted commit left there, removes stale temporaries, and checks every final name (length,
///     type, whether this user may replace it): a failure changes nothing;
///  2. create() and finish() stage each file in the staging directory,
///     keeping the permission bits (less setuid and setgid), owner and group
///     of the file it replaces;
///  3. commit() makes the staged data durable, writes and syncs the journal
///     (the commit point), renames every file into place (a symlink at a
///     final name is replaced as a link; its target stays untouched), syncs
///     the directory and removes the journal and the staging directory.
/// Before the commit point the object removes what it staged when it goes,
/// through the staging directory it holds open.
class FileSetCommit {
 public:
  /// How the staged data is made durable before the commit point.
  enum class Durability {
    kSyncFileSystem,  ///< one syncfs of the file system: cheapest for many files
    kSyncEachFile,    ///< fdatasync of each file as it is finished
  };

  /// What commit() achieved.
  enum class Result {
    kDone,            ///< every new file is in place and on disk
    kNothingChanged,  ///< failed before the commit point: every old file is intact
    kCompletedLater,  ///< failed after it: the next run in the directory finishes it
  };

  /// The index that begin() and commit() report for a fault of the
  /// directory rather than of one name.
  static constexpr size_t kDirectory = SIZE_MAX;

  FileSetCommit() = default;
  ~FileSetCommit();
  FileSetCommit(const FileSetCommit&) = delete;
  FileSetCommit& operator=(const FileSetCommit&) = delete;

  /// Steps 1 and the start of 2: locks `dir`, recovers, checks `names` (bare
  /// file names) and makes the staging directory. False with the index of
  /// the name at fault (or kDirectory) in `failed` and a reason in `err`;
  /// what was done on the way (a recovery) in `warning`.
  bool begin(const std::string& dir, std::vector<std::string> names, Durability durability, size_t* failed,
             std::string* err, std::string* warning);

  /// Creates the staged file of name `index` and returns its descriptor, or
  /// -1 with a reason in `err`. Different names may be staged on different
  /// threads at once.
  int create(size_t index, std::string* err);

  /// Writes all `size` bytes to the staged file `fd` of name `index`.
  bool write(size_t index, int fd, const void* data, size_t size, std::string* err);

  /// Completes the staged file `fd` of name `index` (synced when each file
  /// is synced) and closes it. False with a reason in `err`.
  bool finish(size_t index, int fd, std::string* err);

  /// Step 3. A pending termination signal before the commit point fails it;
  /// past the commit point the commit is finished regardless. On failure
  /// `failed` holds the name at fault (or kDirectory) and `err` the reason.
  Result commit(size_t* failed, std::string* err, std::string* warning);

  /// Removes what was staged, if the commit point was not passed, and
  /// unlocks the directory.
  void discard();

  /// The final names.
  const std::string& name(size_t index) const { return entries_[index].name; }
  /// The directory as begin() was given it.
  const std::string& directory() const { return dir_; }

 private:
  struct Entry {
    std::string name;
    bool exists = false;  ///< a file or link is there to be replaced
    bool link = false;    ///< what is there is a symbolic link
    mode_t mode = 0;      ///< permission bits of the file there
    uid_t owner = 0;
    gid_t group = 0;
    bool staged = false;  ///< create() made its staged file
  };

  bool checkNames(size_t* failed, std::string* err);
  bool writeJournal(std::string* err);
  void removeJournal();
  void removeStaged();

  std::string dir_;
  Durability durability_ = Durability::kSyncFileSystem;
  DirectoryLock lock_;
  std::vector<Entry> entries_;
  int staging_ = -1;  ///< the staging directory, open
  dev_t stagingDevice_ = 0;
  ino_t stagingInode_ = 0;
  bool journalWritten_ = false;
  dev_t journalDevice_ = 0;
  ino_t journalInode_ = 0;
  bool pastCommitPoint_ = false;
};

/// 1 when the directory open as `dirFd` holds what an interrupted commit
/// left (a journal or a staging directory), 0 when not, -1 when that cannot
/// be told (errno says why).
int needsRecovery(int dirFd);

/// Completes the interrupted commit in the directory open as `dirFd` and
/// locked exclusively by the caller (`dir` names it in messages), or, when
/// its journal is missing or incomplete, removes what it staged. Tells what
/// it did in `warning`. False with a reason in `err` when it cannot.
bool recoverDirectory(int dirFd, const std::string& dir, std::string* err, std::string* warning);

#endif  // SECTORMAP_PLATFORM_FILE_SET_COMMIT_H_
