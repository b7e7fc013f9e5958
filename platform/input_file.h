#ifndef SECTORMAP_PLATFORM_INPUT_FILE_H_
#define SECTORMAP_PLATFORM_INPUT_FILE_H_

// Files read with every read checked against what was asked for.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/failure.h"

/// A file open for reading, closed when it goes out of scope.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  /// What a file may be to be opened.
  enum class Kind {
    kAny,          ///< anything but a directory: a pipe or a device is read as it delivers
    kRegularOnly,  ///< a regular file; anything else is refused without waiting for it
  };

  /// Opens `path` for reading. A directory counts as a file that cannot be
  /// opened, and with Kind::kRegularOnly so does everything but a regular
  /// file (a FIFO is refused at once, not waited on). A failure's reason is
  /// the system's alone (the caller says what it was opening); its kind is
  /// what errno tells (kNotFound, kPermission, ...), else kCannotRead, with
  /// the errno beside it.
  Status open(const std::string& path, Kind kind = Kind::kAny);

  /// Size of the file when it is a regular file, else -1 (pipes, devices).
  int64_t regularSize() const { return regularSize_; }

  /// Appends bytes to `buffer` until it holds `total` bytes or the file ends.
  /// Fails (of the kind errno tells, else kCannotRead; the system's reason) only on a read error; a file that
  /// ends early is not an error (the caller compares the size it got).
  Status readUpTo(uint64_t total, std::vector<uint8_t>* buffer);

  /// Reads up to `size` bytes into `dest` (one read for a regular file).
  /// Returns the number of bytes read, or the failure (of the kind errno
  /// tells, else kCannotRead; the system's reason).
  Result<uint64_t> readInto(void* dest, uint64_t size);

  /// Reads up to `headSize` + `bodySize` bytes, the first `headSize` of them
  /// into `head` and the rest into `body` (one read for a regular file), so
  /// that a file can land in place beside a prefix kept apart. Returns the
  /// number of bytes read, or the failure (of the kind errno tells, else kCannotRead; the system's reason).
  Result<uint64_t> readInto(void* head, uint64_t headSize, void* body, uint64_t bodySize);

  /// Puts `size` bytes back in front of what is still to be read: the next
  /// reads return them first. What detects a format reads its first bytes
  /// once and hands them back, so that a pipe is never opened twice.
  void unread(const uint8_t* bytes, uint64_t size);

  /// Bytes read so far (those unread again not counted): where the next
  /// read starts.
  uint64_t position() const { return position_; }

  /// Passes over `size` bytes: a seek in a regular file, a read that keeps
  /// nothing on a pipe. Returns the bytes passed over (fewer at the end of
  /// the file), or the failure (of the kind errno tells, else kCannotRead; the system's reason).
  Result<uint64_t> skip(uint64_t size);

  /// Reads up to `size` bytes at `offset` of a regular file without moving
  /// the position (what a format checks ahead of decoding). Returns the
  /// bytes read, or the failure (as readInto's; kRefused for anything but a
  /// regular file).
  Result<uint64_t> readAt(uint64_t offset, void* dest, uint64_t size);

  /// Closes the file now; closing is also done by the destructor.
  void close();

 private:
  int fd_ = -1;
  int64_t regularSize_ = -1;
  uint64_t position_ = 0;
  std::vector<uint8_t> pending_;  ///< bytes unread, returned before the file's next ones
  size_t pendingAt_ = 0;
};

#endif  // SECTORMAP_PLATFORM_INPUT_FILE_H_
