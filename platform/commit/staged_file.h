#ifndef SECTORMAP_PLATFORM_COMMIT_STAGED_FILE_H_
#define SECTORMAP_PLATFORM_COMMIT_STAGED_FILE_H_

// The safe writer: every output file is staged and replaces its target only
// when complete.

#include <cstddef>
#include <string>

#include "platform/commit/replacing_file.h"
#include "platform/failure.h"
#include "platform/warnings.h"

/// The one way this tool writes an output file: through a ReplacingFile, so the
/// bytes go to a temporary beside the target, every write, the sync and the
/// close are checked, and only a complete file that is on disk is renamed
/// over the target. A StagedFile destroyed before
/// commit() removes what it staged, so a failure never leaves a half-written
/// file in place of a good one.
///
/// The target is resolved once (resolveOutputTarget): a symlink to a file,
/// or to nothing, is replaced as a link (the link's target is untouched, and
/// commit() warns); no link that another user could have put in a directory
/// others can write is followed. A FIFO, a terminal or /dev/null of this
/// user's or root's, or a link to one, is written in place, since it cannot
/// be replaced; a block device never is. A name that stands for one of the
/// process's own descriptors (/dev/stdout, /dev/fd/3) is written through
/// that descriptor, whatever it leads to.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  /// Creates the staged file for `path`.
  Status create(const std::string& path);

  /// Writes all `size` bytes. A pending termination signal fails it.
  Status write(const void* data, size_t size);

  /// Syncs and closes the staged file, checking the results.
  Status finish();

  /// Puts the file in place, finishing it first when finish() was not
  /// called. What is worth telling (a link replaced) goes to `warnings` when
  /// given, even beside a failure.
  Status commit(Warnings* warnings = nullptr);

  /// "cannot write: " and `why`, or `why` alone when the failure came after
  /// the new file was put in place (its directory could not be synced).
  std::string failure(const std::string& why) const { return inPlace_ ? why : "cannot write: " + why; }

  /// Removes what was staged, if anything, and forgets the target.
  void discard();

 private:
  ReplacingFile writer_;
  std::string path_;
  int fd_ = -1;          ///< the target itself, written in place (direct_), or writer_'s
  bool direct_ = false;  ///< the target itself is open, written in place
  bool staged_ = false;  ///< writer_ holds the temporary, finished or not
  bool finished_ = false;
  bool inPlace_ = false;  ///< the last commit() put its file in place
  Warnings warnings_;  ///< told by create(), passed on by commit()
};

/// Writes `size` bytes as the whole content of `path` through a StagedFile.
/// On failure the old file, if any, is intact, and the reason is
/// "cannot create: " and why when the file could not be created, else as
/// StagedFile::failure() tells it, as every writer of this tool says it.
Status writeFileSafely(const std::string& path, const void* data, size_t size, Warnings* warnings = nullptr);

#endif  // SECTORMAP_PLATFORM_COMMIT_STAGED_FILE_H_
