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
      direct_(std::exchange(other.direct_, false)),
      unnamed_(std::exchange(other.unnamed_, false)),
      linked_(std::exchange(other.linked_, false)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)) {
  other.temp_.clear();
  other.target_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    direct_ = std::exchange(other.direct_, false);
    unnamed_ = std::exchange(other.unnamed_, false);
    linked_ = std::exchange(other.linked_, false);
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
  if (linked_) ::unlink(target_.c_str());
  temp_.clear();
  target_.clear();
  unnamed_ = false;
  linked_ = false;
}

bool StagedFile::create(const std::string& path, std::string* err, Appear appear) {
  discard();
  if (path.empty()) {
    *err = "empty file name";
    return false;
  }
  // First of all: working out the mask sets it to 0 for a moment, so no
  // other create() may be opening a file meanwhile.
  const mode_t defaultMode = defaultFileMode();
  std::string target = path;
  struct stat st;
  bool exists = ::lstat(path.c_str(), &st) == 0;
  int missing = exists ? 0 : errno;
  if (exists && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
    exists = ::stat(target.c_str(), &st) == 0;
    missing = exists ? 0 : errno;
  }
  mode_t mode = defaultMode;
  if (exists) {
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
  } else if (appear == Appear::kWhenComplete && missing == ENOENT) {
    // Created with the default mode, as the umask trims it.
    int fd = ::open(directoryOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      unnamed_ = true;
      target_ = target;
      return true;
    }
    // No unnamed files on this file system: a named temporary does as well.
  }
  target_ = target;
  if (!openNamedTemp(mode, err)) {
    target_.clear();
    return false;
  }
  return true;
}

bool StagedFile::openNamedTemp(mode_t mode, std::string* err) {
  // A short name, so that a target whose name is as long as the file system
  // allows can still be staged beside it.
  std::string temp = joinPath(directoryOf(target_), ".smtmp-XXXXXX");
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
  return true;
}

bool StagedFile::linkUnnamed(std::string* err) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
      ::linkat(fd_, "", AT_FDCWD, target_.c_str(), AT_EMPTY_PATH) == 0) {
    linked_ = true;
    unnamed_ = false;
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
      *err = errnoText();
      return false;
    }
    return true;
  }
  // The name was taken meanwhile, or the file cannot be linked here (no
  // /proc): copy it into a named temporary, which commit() renames over the
  // target as it does for a file that existed.
  int unnamed = std::exchange(fd_, -1);
  unnamed_ = false;
  bool copied = openNamedTemp(defaultFileMode(), err);
  char buffer[1 << 16];
  for (off_t offset = 0; copied;) {
    ssize_t n = ::pread(unnamed, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errnoText();
      copied = false;
    } else if (n == 0) {
      break;
    } else {
      copied = write(buffer, static_cast<size_t>(n), err);
      offset += n;
    }
  }
  ::close(unnamed);
  return copied && finish(err);
}

bool StagedFile::finish(std::string* err) {
  if (fd_ < 0) {
    *err = "file is not open";
    return false;
  }
  if (unnamed_) return linkUnnamed(err);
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
  if (linked_) {
    linked_ = false;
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

bool writeFileSafely(const std::string& path, const void* data, size_t size, std::string* err) {
  StagedFile file;
  return file.create(path, err) && file.write(data, size, err) && file.finish(err) && file.commit(err);
}
