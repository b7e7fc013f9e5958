#ifndef SECTORMAP_PLATFORM_STAGED_FILE_H_
#define SECTORMAP_PLATFORM_STAGED_FILE_H_

#include <cstddef>
#include <string>
#include <sys/types.h>

/// The one way this tool writes an output file: the bytes go to a temporary
/// file beside the target, every write and the close are checked, and only a
/// complete file is renamed over the target. A StagedFile that is destroyed
/// before commit() removes its temporary file, so a failure never leaves a
/// half-written file in place of a good one.
///
/// A target that does not exist yet may instead be staged in an unnamed file
/// (Appear::kWhenComplete), which finish() links under the target's name once
/// it is complete: no temporary name and no rename, which halves the work on
/// the directory when a map writes thousands of files. Such a file is
/// removed again by a StagedFile destroyed before commit().
///
/// An existing target that is a symlink is written through (its target is
/// replaced); an existing target that is neither a regular file nor a
/// directory (a pipe, /dev/null) is written directly, since it cannot be
/// replaced by a rename.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  /// When a file whose target does not exist yet may appear under its name.
  enum class Appear {
    kAtCommit,      ///< at commit(), like a file that replaces another
    kWhenComplete,  ///< as soon as finish() has found it complete
  };

  /// Creates the temporary file for `path`. False with a reason in `err`.
  bool create(const std::string& path, std::string* err, Appear appear = Appear::kAtCommit);

  /// Writes all `size` bytes. False with a reason in `err`.
  bool write(const void* data, size_t size, std::string* err);

  /// Closes the temporary file, checking the result; an unnamed file is
  /// linked under the target's name first. False with a reason.
  bool finish(std::string* err);

  /// Renames the finished temporary file over the target. False with a reason.
  bool commit(std::string* err);

  /// Removes the temporary file (or the file linked by finish()), if any,
  /// and forgets the target.
  void discard();

 private:
  bool openNamedTemp(mode_t mode, std::string* err);
  bool linkUnnamed(std::string* err);

  int fd_ = -1;
  bool direct_ = false;
  bool unnamed_ = false;  ///< fd_ is an unnamed file for a target that did not exist
  bool linked_ = false;   ///< finish() linked the unnamed file at target_
  std::string target_;
  std::string temp_;
};

/// Writes `size` bytes as the whole content of `path` through a StagedFile.
/// Returns false with a reason in `err`; the old file, if any, is then intact.
bool writeFileSafely(const std::string& path, const void* data, size_t size, std::string* err);

#endif  // SECTORMAP_PLATFORM_STAGED_FILE_H_
