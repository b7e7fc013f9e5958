#ifndef SECTORMAP_PLATFORM_COMMIT_UNIQUE_FD_H_
#define SECTORMAP_PLATFORM_COMMIT_UNIQUE_FD_H_

// The one holder of a descriptor in the commit room: it closes what it holds
// when it goes.

#include <unistd.h>

/// An open descriptor, or none (-1); closed when it goes or is replaced.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { close(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  /// The descriptor, -1 when none is open.
  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  /// Closes the descriptor, if open.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  /// Gives the descriptor up to the caller.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

#endif  // SECTORMAP_PLATFORM_COMMIT_UNIQUE_FD_H_
