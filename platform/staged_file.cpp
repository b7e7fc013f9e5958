#include "platform/staged_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/paths.h"

namespace {

mode_t defaultFileMode() {
  static const mode_t mode = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

std::string errnoText() { return std::strerror(errno); }

}  // namespace

StagedFile::~StagedFile() { discard(); }

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      direct_(other.direct_),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)) {
  other.temp_.clear();
  other.target_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    direct_ = other.direct_;
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    other.temp_.clear();
    other.target_.clear();
  }
  return *this;
}

void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  target_.clear();
}

bool StagedFile::create(const std::string& path, std::string* err) {
  discard();
  if (path.empty()) {
    *err = "empty file name";
    return false;
  }
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }
  mode_t mode = defaultFileMode();
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *err = "is a directory";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) {
        *err = errnoText();
        return false;
      }
      direct_ = true;
      target_ = target;
      return true;
    }
    mode = st.st_mode & 07777;
  }
  // A short name, so that a target whose name is as long as the file system
  // allows can still be staged beside it.
  std::string temp = joinPath(directoryOf(target), ".smtmp-XXXXXX");
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *err = errnoText();
    return false;
  }
  if (::fchmod(fd, mode) != 0) {
    // Not fatal: the file is still complete, only its permissions differ.
  }
  fd_ = fd;
  direct_ = false;
  temp_ = temp;
  target_ = target;
  return true;
}

bool StagedFile::write(const void* data, size_t size, std::string* err) {
  if (fd_ < 0) {
    *err = "file is not open";
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errnoText();
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool StagedFile::finish(std::string* err) {
  if (fd_ < 0) {
    *err = "file is not open";
    return false;
  }
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    *err = errnoText();
    return false;
  }
  return true;
}

bool StagedFile::commit(std::string* err) {
  if (fd_ >= 0 && !finish(err)) return false;
  if (direct_) {
    target_.clear();
    return true;
  }
  if (temp_.empty()) {
    *err = "nothing to commit";
    return false;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    *err = errnoText();
    return false;
  }
  temp_.clear();
  target_.clear();
  return true;
}

bool writeFileSafely(const std::string& path, const void* data, size_t size, std::string* err) {
  StagedFile file;
  return file.create(path, err) && file.write(data, size, err) && file.finish(err) && file.commit(err);
}
