#include "platform/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/interrupt.h"

InputFile::~InputFile() { close(); }

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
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

bool InputFile::open(const std::string& path, std::string* err, Kind kind) {
  close();
  error_ = 0;
  if (path.empty()) {
    error_ = ENOENT;
    *err = "empty file name";
    return false;
  }
  // Opening a FIFO waits for a writer unless O_NONBLOCK is given; a regular
  // file opened so reads as any other, so the flag can stay.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (kind == Kind::kRegularOnly ? O_NONBLOCK : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    error_ = errno;
    *err = std::strerror(error_);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *err = std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error_ = EISDIR;
    *err = "is a directory";
    ::close(fd);
    return false;
  }
  if (kind == Kind::kRegularOnly && !S_ISREG(st.st_mode)) {
    error_ = EINVAL;
    *err = std::string("not a regular file but ") + kindOf(st.st_mode);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  regularSize_ = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  return true;
}

int64_t InputFile::readInto(void* dest, uint64_t size, std::string* err) {
  uint64_t got = 0;
  char* out = static_cast<char*>(dest);
  while (got < size) {
    ssize_t n = ::read(fd_, out + got, size - got);
    if (n < 0) {
      if (errno == EINTR && pendingSignal() == 0) continue;  // a pipe that waits must not outlast Ctrl-C
      error_ = errno;
      *err = std::strerror(error_);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(got);
}

int64_t InputFile::readInto(void* head, uint64_t headSize, void* body, uint64_t bodySize, std::string* err) {
  uint64_t got = 0;
  const uint64_t total = headSize + bodySize;
  while (got < total) {
    iovec parts[2];
    int count = 0;
    if (got < headSize) parts[count++] = {static_cast<char*>(head) + got, headSize - got};
    const uint64_t inBody = got < headSize ? 0 : got - headSize;
    if (bodySize > inBody) parts[count++] = {static_cast<char*>(body) + inBody, bodySize - inBody};
    ssize_t n = ::readv(fd_, parts, count);
    if (n < 0) {
      if (errno == EINTR && pendingSignal() == 0) continue;  // a pipe that waits must not outlast Ctrl-C
      error_ = errno;
      *err = std::strerror(error_);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(got);
}

bool InputFile::readUpTo(uint64_t total, std::vector<uint8_t>* buffer, std::string* err) {
  // A regular file is read to its stated size in one read. Anything else
  // grows in bounded steps, so that a pipe never makes us allocate more than
  // it delivers plus one chunk.
  constexpr uint64_t kChunk = uint64_t{1} << 24;
  if (regularSize_ >= 0 && total > static_cast<uint64_t>(regularSize_)) total = static_cast<uint64_t>(regularSize_);
  while (buffer->size() < total) {
    uint64_t have = buffer->size();
    uint64_t step = total - have;
    if (regularSize_ < 0 && step > kChunk) step = kChunk;
    buffer->resize(have + step);
    int64_t n = readInto(buffer->data() + have, step, err);
    if (n < 0) {
      buffer->resize(have);
      return false;
    }
    buffer->resize(have + static_cast<uint64_t>(n));
    if (static_cast<uint64_t>(n) < step) break;  // end of file
  }
  return true;
}
