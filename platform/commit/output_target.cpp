#include "platform/commit/output_target.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/commit/unique_fd.h"
#include "platform/interrupt.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace {

// As the kernel counts them.
constexpr int kMaxLinks = 40;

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

std::deque<std::string> componentsOf(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string joined(const std::string& dir, const std::string& name) { return dir.empty() ? name : joinPath(dir, name); }

std::string ownerText(uid_t uid) { return "uid " + std::to_string(uid); }

const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

// Why the link `link` (named `linkText`) in the directory open as `dirFd`
// (named `dirText`) is not followed, or empty: the kernel's rule for sticky
// directories, applied to every directory its group or others can write,
// since any of them could have put it there. The user's own links are
// followed, and those of the directory's owner, who could replace anything
// there anyway; root's only root could make.
std::string whyNotFollowed(const struct stat& link, int dirFd, const std::string& linkText, const std::string& dirText) {
  if (link.st_uid == ::geteuid() || link.st_uid == 0) return "";
  struct stat dir;
  if (::fstat(dirFd, &dir) != 0) return "cannot examine the directory of the link " + quoted(linkText) + ": " + errnoText();
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) == 0 || link.st_uid == dir.st_uid) return "";
  return quoted(linkText) + " is a symbolic link owned by " + ownerText(link.st_uid) + " in " +
         quoted(dirText.empty() ? "." : dirText) + ", a directory " +
         ((dir.st_mode & S_IWOTH) != 0 ? "anyone" : "its group") +
         " can write: it is not followed; remove it or name another file";
}

Failure refusal(const std::string& why) { return Failure{FailureCode::kCannotWrite, why}; }

Failure directoryFailure(const std::string& path, int error) {
  const std::string dir = directoryOf(path);
  if (error == ENOENT || error == ENOTDIR)
    return refusal("target directory " + quoted(dir) + " does not exist or is not a directory");
  return refusal("cannot open target directory " + quoted(dir) + ": " + std::strerror(error));
}

Result<OutputTarget> replaced(UniqueFd dir, const std::string& path, const std::string& name) {
  OutputTarget target;
  target.directory = std::move(dir);
  target.directoryText = directoryOf(path);
  target.name = name;
  return target;
}

Result<OutputTarget> writtenInPlace(int fd) {
  OutputTarget target;
  target.inPlace = UniqueFd(fd);
  return target;
}

// Opens what `object` is (an O_PATH descriptor of `name` in `dirFd`, as
// `st` describes it) for writing. A FIFO waits for its reader here, as any
// writer of a FIFO does, until a termination signal ends the wait.
Result<OutputTarget> openInPlace(const UniqueFd& object, const struct stat& st, int dirFd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(object.fd());
  for (;;) {
    if (pendingSignal() != 0) return refusal(interruptionReason(pendingSignal()));
    // Opened again through the descriptor, so that it is what was examined.
    int fd = ::open(self.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
      // Without /proc: by name, not waiting, and checked to be the same.
      fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      struct stat now;
      if (fd >= 0 && (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
        ::close(fd);
        return refusal("it was replaced while it was opened");
      }
      if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd >= 0) return writtenInPlace(fd);
    if (errno != EINTR) return refusal(errnoText());
  }
}

}  // namespace

Result<OutputTarget> resolveOutputTarget(const std::string& path) {
  if (path.empty()) return refusal("empty file name");
  if (const int own = descriptorNamed(path); own >= 0) {
    // Written through the descriptor itself, as a shell redirection set it
    // up: its file offset and append mode hold, and no link is touched.
    const int fd = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return refusal(errnoText());
    return writtenInPlace(fd);
  }
  const bool absolute = path[0] == '/';
  UniqueFd dir(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd() < 0) return directoryFailure(path, errno);
  std::string dirText = absolute ? "/" : "";
  std::deque<std::string> rest = componentsOf(path);
  if (rest.empty() || path.back() == '/') rest.push_back(".");  // names a directory
  // The link the user named, replaced rather than followed when it leads
  // to a file or to nothing.
  UniqueFd linkDir;
  std::string linkName;
  int links = 0;
  while (!rest.empty()) {
    const std::string part = rest.front();
    rest.pop_front();
    const bool last = rest.empty();
    if (part == ".") {
      if (last) return refusal("is a directory");
      continue;
    }
    UniqueFd object(::openat(dir.fd(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (object.fd() >= 0 && ::fstat(object.fd(), &st) != 0) object = UniqueFd();
    if (object.fd() < 0) {
      const int error = errno;
      if (linkDir.fd() >= 0) return replaced(std::move(linkDir), path, linkName);  // a link to nothing
      if (last && error == ENOENT) return replaced(std::move(dir), path, part);
      return directoryFailure(path, error);
    }
    const std::string text = joined(dirText, part);
    if (S_ISLNK(st.st_mode)) {
      const std::string why = whyNotFollowed(st, dir.fd(), text, dirText);
      if (!why.empty()) return refusal(why);
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(object.fd(), "", target, sizeof target - 1);
      if (n <= 0 || ++links > kMaxLinks) {
        if (linkDir.fd() >= 0) return replaced(std::move(linkDir), path, linkName);
        return directoryFailure(path, n <= 0 ? errno : ELOOP);
      }
      target[n] = '\0';
      if (last && linkDir.fd() < 0) {
        linkDir = UniqueFd(::fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0));
        if (linkDir.fd() < 0) return refusal(errnoText());
        linkName = part;
      }
      if (target[0] == '/') {
        dir = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd() < 0) return directoryFailure(path, errno);
        dirText.assign(1, '/');  // GCC 12 at -O3 warns falsely (-Wrestrict) on assigning the literal
      }
      // What the link leads to may be one of the process's own descriptors
      // (/dev/stdout leads to /proc/self/fd/1).
      std::string leadsTo = target[0] == '/' ? std::string(target) : joined(dirText, target);
      for (const std::string& r : rest) leadsTo = joinPath(leadsTo, r);
      if (const int own = descriptorNamed(leadsTo); own >= 0) {
        const int fd = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return refusal(errnoText());
        return writtenInPlace(fd);
      }
      std::deque<std::string> more = componentsOf(target);
      if (more.empty() && last) more.push_back(".");
      rest.insert(rest.begin(), more.begin(), more.end());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (last) return refusal("is a directory");
      dir = std::move(object);
      dirText = text;
      continue;
    }
    if (!last) {
      if (linkDir.fd() >= 0) return replaced(std::move(linkDir), path, linkName);
      return directoryFailure(path, ENOTDIR);
    }
    if (S_ISREG(st.st_mode)) {
      if (linkDir.fd() >= 0) return replaced(std::move(linkDir), path, linkName);
      return replaced(std::move(dir), path, part);
    }
    if (S_ISBLK(st.st_mode))
      return refusal(quoted(text) + " is a block device: no export writes one; name a file");
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
      return refusal(quoted(text) + " is " + kindOf(st.st_mode) + " owned by " + ownerText(st.st_uid) +
                     ", not by this user or root: it is not opened; remove it or name another file");
    return openInPlace(object, st, dir.fd(), part);
  }
  return refusal("is a directory");
}
