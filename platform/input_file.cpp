#include "platform/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

InputFile::~InputFile() { close(); }

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool InputFile::open(const std::string& path, std::string* err) {
  close();
  error_ = 0;
  if (path.empty()) {
    error_ = ENOENT;
    *err = "empty file name";
    return false;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
      if (errno == EINTR) continue;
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
      if (errno == EINTR) continue;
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
