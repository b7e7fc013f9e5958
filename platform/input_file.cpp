#include "platform/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/interrupt.h"

namespace {

// The failure of a call with errno `error`: its kind from errno, its reason
// the system's alone.
Failure systemFailure(int error) {
  return failErrno(error, FailureCode::kCannotRead, std::strerror(error)).failure();
}

}  // namespace

InputFile::~InputFile() { close(); }

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 here a later close, such as the destructor's, leaves alone a number the system may
  // have given to another file.
  fd_ = -1;
  pending_.clear();
  pendingAt_ = 0;
  position_ = 0;
}

// Puts the new bytes ahead of the unconsumed rest: with "abcd" pending and pendingAt_ 2, handing
// back "XY" leaves "XYcd" and pendingAt_ 0.
void InputFile::unread(const uint8_t* bytes, uint64_t size) {
  if (size == 0) return;
  std::vector<uint8_t> rest(bytes, bytes + size);
  rest.insert(rest.end(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_), pending_.end());
  pending_ = std::move(rest);
  pendingAt_ = 0;
  // position_ is unsigned; the min stops it at 0 instead of wrapping when more is handed back than
  // was read.
  position_ -= std::min<uint64_t>(position_, size);
}

Result<uint64_t> InputFile::skip(uint64_t size) {
  uint64_t done = std::min<uint64_t>(size, pending_.size() - pendingAt_);
  pendingAt_ += done;
  position_ += done;
  if (done == size) return done;
  if (regularSize_ >= 0) {
    // Beyond the end a seek succeeds; what is passed over is what the file holds.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at >= 0) {
      // With a size of 100 at open and the descriptor at 90, a skip of 25 moves 10 and returns 10;
      // a descriptor already past the end moves 0.
      const uint64_t left = static_cast<uint64_t>(regularSize_) > static_cast<uint64_t>(at)
                                ? static_cast<uint64_t>(regularSize_) - static_cast<uint64_t>(at)
                                : 0;
      const uint64_t step = std::min(left, size - done);
      if (::lseek(fd_, static_cast<off_t>(step), SEEK_CUR) >= 0) {
        position_ += step;
        return done + step;
      }
    }
  }
  uint8_t scratch[1 << 16];
  while (done < size) {
    // readInto advances position_ itself, so this loop adds only to done.
    Result<uint64_t> n = readInto(scratch, std::min<uint64_t>(sizeof scratch, size - done));
    if (!n.ok()) return n.failure();
    if (n.value() == 0) break;
    done += n.value();
  }
  return done;
}

Result<uint64_t> InputFile::readAt(uint64_t offset, void* dest, uint64_t size) {
  if (regularSize_ < 0) return Failure{FailureCode::kRefused, "not a regular file", ESPIPE};
  uint64_t got = 0;
  char* out = static_cast<char*>(dest);
  while (got < size) {
    ssize_t n = ::pread(fd_, out + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR && pendingSignal() == 0) continue;
      return systemFailure(errno);
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  return got;
}

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

}  // namespace

Status InputFile::open(const std::string& path, Kind kind) {
  close();
  if (path.empty()) return Failure{FailureCode::kNotFound, "empty file name", ENOENT};
  // Opening a FIFO waits for a writer unless O_NONBLOCK is given; a regular
  // file opened so reads as any other, so the flag can stay.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (kind == Kind::kRegularOnly ? O_NONBLOCK : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return systemFailure(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const Failure failed = systemFailure(errno);
    ::close(fd);
    return failed;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Failure{FailureCode::kCannotRead, "is a directory", EISDIR};
  }
  if (kind == Kind::kRegularOnly && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failure{FailureCode::kCannotRead, std::string("not a regular file but ") + kindOf(st.st_mode), EINVAL};
  }
  fd_ = fd;
  regularSize_ = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  return {};
}

Result<uint64_t> InputFile::readInto(void* dest, uint64_t size) { return readInto(dest, size, nullptr, 0); }

Result<uint64_t> InputFile::readInto(void* head, uint64_t headSize, void* body, uint64_t bodySize) {
  const uint64_t total = headSize + bodySize;
  // Where byte `at` of the whole read lands: in `head`, then in `body`.
  auto parts = [&](uint64_t at, iovec out[2]) {
    int count = 0;
    if (at < headSize) out[count++] = {static_cast<char*>(head) + at, headSize - at};
    const uint64_t inBody = at < headSize ? 0 : at - headSize;
    if (bodySize > inBody) out[count++] = {static_cast<char*>(body) + inBody, bodySize - inBody};
    return count;
  };
  uint64_t got = 0;
  // Bytes handed back come first.
  while (pendingAt_ < pending_.size() && got < total) {
    iovec out[2];
    parts(got, out);
    const uint64_t n = std::min<uint64_t>(out[0].iov_len, pending_.size() - pendingAt_);
    std::memcpy(out[0].iov_base, pending_.data() + pendingAt_, n);
    pendingAt_ += n;
    position_ += n;
    got += n;
  }
  const uint64_t fromPending = got;
  while (got < total) {
    iovec out[2];
    const int count = parts(got, out);
    ssize_t n = ::readv(fd_, out, count);
    if (n < 0) {
      if (errno == EINTR && pendingSignal() == 0) continue;  // a pipe that waits must not outlast Ctrl-C
      return systemFailure(errno);
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  position_ += got - fromPending;
  return got;
}

Status InputFile::readUpTo(uint64_t total, std::vector<uint8_t>* buffer) {
  // A regular file is read to its stated size in one read. Anything else
  // grows in bounded steps, so that a pipe never makes us allocate more than
  // it delivers plus one chunk.
  constexpr uint64_t kChunk = uint64_t{1} << 24;
  if (regularSize_ >= 0 && total > static_cast<uint64_t>(regularSize_)) total = static_cast<uint64_t>(regularSize_);
  while (buffer->size() < total) {
    uint64_t have = buffer->size();
    uint64_t step = total - have;
    // A pipe asked for 40 MiB grows by 16, 16 and 8 MiB.
    if (regularSize_ < 0 && step > kChunk) step = kChunk;
    buffer->resize(have + step);
    Result<uint64_t> n = readInto(buffer->data() + have, step);
    if (!n.ok()) {
      buffer->resize(have);
      return n.status();
    }
    // Cuts off the bytes that resize added and the read did not fill.
    buffer->resize(have + n.value());
    if (n.value() < step) break;  // end of file
  }
  return {};
}
