#ifndef SECTORMAP_PLATFORM_COMMIT_REPLACING_FILE_H_
#define SECTORMAP_PLATFORM_COMMIT_REPLACING_FILE_H_

// The writer of one file: a temporary beside the target, renamed over it
// when complete.

#include <string>
#include <sys/types.h>

#include "platform/commit/final_name.h"
#include "platform/commit/unique_fd.h"
#include "platform/failure.h"
#include "platform/warnings.h"

/// Replaces one file: the bytes go to a temporary beside the target, made
/// exclusively under one of the target's temporary names (kTemporaryPrefix,
/// the user id, a slot number after the first, the target's name) and
/// locked (flock) while the run lives, so that the next write of that
/// target by the same user finds it; written, synced, renamed over the
/// target, and the directory synced. It takes no directory lock, keeps no
/// journal and lists nothing. A temporary that a killed run left, at any
/// step, is removed by the next write of the same target by the same user,
/// once its lock proves no living run holds it and it is a regular file of
/// this user's of one name; one that is not provably this user's is left
/// alone, and the write takes the next name. Only where every name of the
/// target is taken does a run write under a name of its own.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  /// Checks the target `name` in `dir` (as a commit checks a final name)
  /// and creates the temporary. A stale temporary removed on the way is
  /// told in `warnings` (when given).
  Status create(const std::string& dir, const std::string& name, Warnings* warnings);

  /// As create(), in the directory open as `dirFd` (an O_PATH descriptor
  /// will do), which `dir` names in messages.
  Status createAt(int dirFd, const std::string& dir, const std::string& name, Warnings* warnings);

  /// The temporary, open for writing (-1 before create()).
  int fd() const { return fd_.fd(); }

  /// Syncs the temporary's data and gives it the attributes of the file it
  /// replaces.
  Status finish();

  /// Renames the temporary over the target and syncs the directory. A
  /// failure after the new file is in place says so in its reason.
  Status commit();

  /// Removes the temporary, if this run still has one, and closes all.
  void discard();

  /// True once the new file is in place (commit() renamed it).
  bool inPlace() const { return inPlace_; }

  /// What stood at the target before.
  const FinalName& replaced() const { return final_; }

 private:
  Status claimTemporary(size_t nameMax, Warnings* warnings);
  Status claimRunTemporary(mode_t mode);
  // Success when the temporary name `name` is free: nothing there, or what
  // was there proved a dead run's of this user's and removed (told in
  // `warnings`); kNotOwn when that is not proved.
  Status removeIfStale(const std::string& name, Warnings* warnings);

  UniqueFd dirFd_;
  UniqueFd fd_;
  std::string dir_;
  std::string name_;
  std::string temporary_;  ///< its name now, in dir_
  dev_t device_ = 0;
  ino_t inode_ = 0;
  FinalName final_;
  bool inPlace_ = false;
};

/// The start of the name of every temporary file a run makes.
inline constexpr char kTemporaryPrefix[] = ".smtmp-";

/// How many temporary names a target has: as many writes of it by one user
/// can be under way at once, each findable by the next.
inline constexpr unsigned kTemporarySlots = 4;

/// The temporary name number `slot` (from 0) under which `name` is written
/// by user `uid`: kTemporaryPrefix, the user id, '.' and the slot after the
/// first, '-' and the name (or a hash of it where that would be too long
/// for `nameMax`).
std::string temporaryNameOf(const std::string& name, uid_t uid, unsigned slot, size_t nameMax);

#endif  // SECTORMAP_PLATFORM_COMMIT_REPLACING_FILE_H_
