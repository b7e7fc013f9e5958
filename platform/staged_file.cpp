#include "platform/staged_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/commit/directory_lock.h"
#include "platform/interrupt.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/commit/system_calls.h"

namespace {

// The descriptor N that `text` names as /dev/fd/N, /proc/self/fd/N or
// /proc/<this process>/fd/N, or -1.
int descriptorNamed(const std::string& text) {
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), self}) {
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) continue;
    const char* digits = text.c_str() + prefix.size();
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(digits, &end, 10);
    if (*digits >= '0' && *digits <= '9' && *end == '\0' && errno == 0 && fd <= INT_MAX) return static_cast<int>(fd);
  }
  return -1;
}

// The descriptor of this process that `path` stands for (/dev/stdout leads
// to /proc/self/fd/1), following at most a few links, or -1. Such a name is
// the process's own output, whatever it leads to: its link lives in /dev and
// is never to be replaced.
int ownDescriptorOf(std::string path) {
  for (int hops = 0; hops < 8; ++hops) {
    const int fd = descriptorNamed(path);
    if (fd >= 0) return fd;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return -1;
    target[n] = '\0';
    path = target[0] == '/' ? std::string(target) : joinPath(directoryOf(path), target);
  }
  return -1;
}

}  // namespace

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (direct_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  direct_ = false;
  staged_ = false;
  finished_ = false;
  inPlace_ = false;
  warning_.clear();
  lock_.discard();
}

Status StagedFile::create(const std::string& path) {
  discard();
  if (path.empty()) return fail(FailureCode::kCannotWrite, "empty file name");
  const int own = ownDescriptorOf(path);
  if (own >= 0) {
    // Written through the descriptor itself, as a shell redirection set it
    // up: its file offset and append mode hold, and no link is touched.
    fd_ = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) return fail(FailureCode::kCannotWrite, std::strerror(errno));
    direct_ = true;
    return {};
  }
  struct stat st;
  // What a link leads to decides whether it can be replaced: a link to a
  // terminal or a pipe (/dev/stdout) is written through.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return fail(FailureCode::kCannotWrite, "is a directory");
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return fail(FailureCode::kCannotWrite, std::strerror(errno));
    direct_ = true;
    return {};
  }
  Status created = lock_.create(directoryOf(path), fileNameOf(path), &warning_);
  if (!created.ok()) return created;
  path_ = path;
  fd_ = lock_.fd();
  staged_ = true;
  return {};
}

Status StagedFile::write(const void* data, size_t size) {
  if (fd_ < 0 || finished_) return fail(FailureCode::kCannotWrite, "file is not open");
  if (pendingSignal() != 0) return fail(FailureCode::kCannotWrite, interruptionReason(pendingSignal()));
  if (sys::writeAll(fd_, data, size, nullptr)) return {};
  return fail(FailureCode::kCannotWrite, std::strerror(errno));
}

Status StagedFile::finish() {
  if (fd_ < 0 || finished_) return fail(FailureCode::kCannotWrite, "file is not open");
  if (!direct_) {
    finished_ = true;
    return lock_.finish();
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(FailureCode::kCannotWrite, std::strerror(errno));
  return {};
}

Status StagedFile::commit(std::string* warning) {
  if (!finished_ && fd_ >= 0) {
    Status finished = finish();
    if (!finished.ok()) return finished;
  }
  if (direct_) {
    direct_ = false;
    return {};
  }
  if (!staged_) return fail(FailureCode::kCannotWrite, "nothing to commit");
  staged_ = false;
  Status done = lock_.commit();
  inPlace_ = lock_.inPlace();
  std::string told = warning_;
  warning_.clear();
  if (lock_.replaced().link)
    addLine(&told, "'" + path_ + "' was a symbolic link; it was replaced by the new file, the link's target is untouched");
  // Whatever was put in place is worth telling, even beside a failure.
  if (!told.empty()) addLine(warning, told);
  lock_.discard();
  fd_ = -1;
  return done;
}

Status writeFileSafely(const std::string& path, const void* data, size_t size, std::string* warning) {
  StagedFile file;
  Status written = file.create(path);
  if (written.ok()) written = file.write(data, size);
  if (written.ok()) written = file.finish();
  if (written.ok()) written = file.commit(warning);
  if (written.ok()) return written;
  return fail(FailureCode::kCannotWrite, file.failure(written.reason()));
}
