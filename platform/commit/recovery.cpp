#include "platform/commit/recovery.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/commit/directory_lock.h"
#include "platform/commit/ownership.h"
#include "platform/commit/system_calls.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace {

// A descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string ignoring(const std::string& name, const std::string& dir, const std::string& why) {
  return "ignoring " + quoted(name) + " in " + quoted(dir) + ": " + why;
}

// The journal, read no further than a journal can be long. Fills what can be
// told of it into `pending`; `own` is empty when it is this user's, else why
// it is not. False when there is no journal.
bool readJournal(int dirFd, const std::string& path, std::string* bytes, PendingJournal* pending,
                 std::string* own) {
  const int at = dirFd >= 0 ? dirFd : AT_FDCWD;
  const char* name = dirFd >= 0 ? kJournalName : path.c_str();
  struct statx entry;
  if (sys::statAt(at, name, &entry) != 0) return false;
  pending->present = true;
  pending->owner = entry.stx_uid;
  pending->ownerKnown = true;
  if (!S_ISREG(entry.stx_mode)) {  // a device is never opened, a link never followed
    *own = S_ISLNK(entry.stx_mode) ? "a symbolic link" : S_ISDIR(entry.stx_mode) ? "a directory, not a file"
                                                                                   : "not a regular file";
    return true;
  }
  Descriptor fd(sys::openAt(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    *own = whyNotOpened(errno);
    return true;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    *own = "cannot be examined: " + errnoText();
    return true;
  }
  pending->owner = st.st_uid;
  pending->ownerKnown = true;
  *own = whyNotOwn(st, S_IFREG);
  if (!S_ISREG(st.st_mode)) return true;
  if (static_cast<uint64_t>(st.st_size) > kMaxJournalBytes) {
    if (own->empty())
      *own = std::to_string(st.st_size) + " bytes long; a journal has at most " + std::to_string(kMaxJournalBytes);
    return true;
  }
  char buffer[kMaxJournalBytes + 1];
  size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = sys::read(fd.get(), buffer + got, sizeof buffer - got, kJournalName);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (own->empty()) *own = "cannot be read: " + errnoText();
      return true;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxJournalBytes) {  // it grew since it was examined
    if (own->empty()) *own = "longer than a journal can be";
    return true;
  }
  bytes->assign(buffer, got);
  return true;
}

// A staging directory (or one of its slots) opened as `name` in `parent`,
// when it is this user's own; -1 when there is none; else refused with why
// it is not this user's own.
Result<int> openOwnDirectory(int parent, const char* name) {
  const int fd = sys::openAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    // O_DIRECTORY speaks of a link to a directory as of a file.
    if ((error == ENOTDIR || error == ELOOP) && ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      return Failure{FailureCode::kRefused, "a symbolic link"};
    if (error == ENOENT) return -1;
    return Failure{FailureCode::kRefused, whyNotOpened(error)};
  }
  struct stat st;
  const std::string why = ::fstat(fd, &st) != 0 ? "cannot be examined: " + errnoText() : whyNotOwn(st, S_IFDIR);
  if (!why.empty()) {
    ::close(fd);
    return Failure{FailureCode::kRefused, why};
  }
  return fd;
}

// The slot directories of a staging directory, each -1 when absent.
struct Slots {
  std::vector<Descriptor> fds;
};

// Opens the `count` slots of the staging directory `staging` (itself when
// one); refused with the reason when one is not this user's own.
Status openSlots(int staging, uint32_t count, Slots* slots) {
  if (count <= 1) {
    slots->fds.emplace_back(::fcntl(staging, F_DUPFD_CLOEXEC, 0));
    if (slots->fds.back().get() < 0) return fail(FailureCode::kRefused, errnoText());
    return {};
  }
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = std::to_string(i);
    const Result<int> fd = openOwnDirectory(staging, name.c_str());
    if (!fd.ok()) return fail(FailureCode::kRefused, "its slot " + quoted(name) + " is " + fd.failure().reason);
    slots->fds.emplace_back(fd.value());
  }
  return {};
}

// Removes the staging directory `name` of this user, open as `staging`:
// regular files of this user in it and in its slot directories, then the
// directories. What is not this user's stays, and so do the directories
// holding it. A failure says what stayed.
Status removeStaging(int dirFd, const std::string& name, int staging) {
  bool whole = true;
  std::string why;
  std::vector<std::string> slots;
  {
    const int listFd = ::fcntl(staging, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (listing == nullptr) {
      if (listFd >= 0) ::close(listFd);
      return fail(FailureCode::kCannotWrite, "cannot list it: " + errnoText());
    }
    std::vector<std::string> files;
    while (const dirent* entry = ::readdir(listing)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      files.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string& file : files) {
      struct stat st;
      if (::fstatat(staging, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        slots.push_back(file);
        continue;
      }
      const std::string notOwn = whyNotOwnStaged(st);
      if (notOwn.empty()) {
        if (sys::unlinkAt(staging, file.c_str(), 0) != 0 && errno != ENOENT) whole = false;
      } else {
        why = quoted(file) + " in it is " + notOwn;
        whole = false;
      }
    }
  }
  for (const std::string& slot : slots) {
    const Result<int> opened = openOwnDirectory(staging, slot.c_str());
    if (!opened.ok()) {
      why = quoted(slot) + " in it is " + opened.failure().reason;
      whole = false;
      continue;
    }
    const int fd = opened.value();
    if (fd < 0) continue;
    const Status inner = removeStaging(staging, slot, fd);
    if (!inner.ok()) {
      why = inner.reason();
      whole = false;
    }
    ::close(fd);
  }
  if (whole && sys::unlinkAt(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    why = "cannot remove it: " + errnoText();
    whole = false;
  }
  if (!whole) return fail(FailureCode::kCannotWrite, why);
  return {};
}

// The staging directories of this user's runs that died before their
// journal: stale because no living run holds their lock. Removes them;
// counts them in `removed`, tells what it had to leave.
void removeDeadStaging(int dirFd, const std::string& dir, size_t* removed,
                       std::string* warning) {
  const int listFd = sys::openAt(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (listing == nullptr) {  // a directory that cannot be listed keeps them
    if (listFd >= 0) ::close(listFd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing))
    if (isStagingName(entry->d_name)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  for (const std::string& name : names) {
    const Result<int> opened = openOwnDirectory(dirFd, name.c_str());
    // Another user's, or not a directory: not this run's business, and not
    // worth a word while that user's save may be running.
    if (!opened.ok() || opened.value() < 0) continue;
    Descriptor staging(opened.value());
    if (::flock(staging.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a living run's
    const Status removal = removeStaging(dirFd, name, staging.get());
    if (removal.ok()) {
      ++*removed;
    } else {
      addLine(warning, "cannot remove " + quoted(name) + " from " + quoted(dir) + ": " + removal.reason());
    }
  }
}

// The end of settling a journal: what was renamed or removed is made durable
// before the journal goes, then the staging directory `name`, open as
// `staging` (-1 when gone), is removed.
Status syncAndRemoveStaging(int dirFd, const std::string& dir, const std::string& name, int staging) {
  if (sys::syncDirectory(dirFd, dir.c_str()) != 0)
    return fail(FailureCode::kCannotWrite, "cannot sync the directory: " + errnoText());
  if (staging < 0) return {};
  const Status removal = removeStaging(dirFd, name, staging);
  if (!removal.ok()) return fail(FailureCode::kCannotWrite, "cannot remove " + quoted(name) + ": " + removal.reason());
  return {};
}

// Finishes the commit of `journal`, provably this user's: checks its staging
// directory and every staged file, then puts each in place. A failure when
// it failed midway; `ignored` holds why it acted on nothing.
Status finishCommit(int dirFd, const std::string& dir, const Journal& journal, std::string* ignored) {
  const Result<int> opened = openOwnDirectory(dirFd, journal.staging.c_str());
  if (!opened.ok()) {
    *ignored = "its staging directory " + quoted(journal.staging) + " is " + opened.failure().reason;
    return {};
  }
  Descriptor staging(opened.value());
  Slots slots;
  // A staging directory that is gone was emptied before the interruption.
  if (staging.get() >= 0) {
    const Status opened = openSlots(staging.get(), journal.slots, &slots);
    if (!opened.ok()) {
      *ignored = "its staging directory " + quoted(journal.staging) + ": " + opened.reason();
      return {};
    }
  }
  const uint64_t count = journal.names.count();
  if (staging.get() >= 0) {
    for (uint64_t i = 0; i < count; ++i) {  // every file checked before any is moved
      const int slot = slots.fds[slotOf(i, journal.slots)].get();
      if (slot < 0) continue;
      const std::string name = journal.names.name(i);
      struct stat st;
      if (::fstatat(slot, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // put in place before the interruption
        return fail(FailureCode::kCannotWrite, "cannot examine the staged " + quoted(name) + ": " + errnoText());
      }
      const std::string notOwn = whyNotOwnStaged(st);
      if (!notOwn.empty()) {
        *ignored = "its staged " + quoted(name) + " is " + notOwn;
        return {};
      }
    }
    for (uint64_t i = 0; i < count; ++i) {
      const int slot = slots.fds[slotOf(i, journal.slots)].get();
      if (slot < 0) continue;
      const std::string name = journal.names.name(i);
      if (sys::renameAt(slot, name.c_str(), dirFd, name.c_str()) != 0 && errno != ENOENT)
        return fail(FailureCode::kCannotWrite, "cannot put " + quoted(name) + " in place: " + errnoText());
    }
  }
  return syncAndRemoveStaging(dirFd, dir, journal.staging, staging.get());
}

// Settles the commit of `journal`, which made a new map's sector files under
// their final names and staged only the header: the header it staged (its
// inode) at the final name means the commit was made, and only the staging
// directory is left to remove; no file there means it was not, and the
// files it made are removed, each checked first. Anything else at the
// header's name is not this commit's. `made` says which; `ignored` holds
// why it acted on nothing.
Status settleNewFiles(int dirFd, const std::string& dir, const Journal& journal, bool* made, std::string* ignored) {
  const Result<int> opened = openOwnDirectory(dirFd, journal.staging.c_str());
  if (!opened.ok()) {
    *ignored = "its staging directory " + quoted(journal.staging) + " is " + opened.failure().reason;
    return {};
  }
  Descriptor staging(opened.value());
  const std::string header = journal.names.header();
  struct stat st;
  *made = ::fstatat(dirFd, header.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!*made && errno != ENOENT)
    return fail(FailureCode::kCannotWrite, "cannot examine " + quoted(header) + ": " + errnoText());
  if (*made && !(S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_ino) == journal.headerInode)) {
    *ignored = "its map's header " + quoted(header) + " is not the file it staged";
    return {};
  }
  if (!*made) {
    const uint64_t sectors = journal.names.count() - 1;
    for (uint64_t i = 0; i < sectors; ++i) {  // every file checked before any is removed
      const std::string name = journal.names.name(i);
      if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // not made before the interruption
        return fail(FailureCode::kCannotWrite, "cannot examine " + quoted(name) + ": " + errnoText());
      }
      const std::string notOwn = whyNotOwnMade(st);
      if (!notOwn.empty()) {
        *ignored = "its new " + quoted(name) + " is " + notOwn;
        return {};
      }
    }
    for (uint64_t i = 0; i < sectors; ++i) {
      const std::string name = journal.names.name(i);
      if (sys::unlinkAt(dirFd, name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(FailureCode::kCannotWrite, "cannot remove " + quoted(name) + ": " + errnoText());
    }
  }
  return syncAndRemoveStaging(dirFd, dir, journal.staging, staging.get());
}

}  // namespace

bool PendingJournal::namesMap(const std::string& base, const std::string& headerName) const {
  return present && namesKnown && (names.base == base || names.header() == headerName);
}

std::string PendingJournal::describe() const {
  return quoted(kJournalName) + (ownerKnown ? " of uid " + std::to_string(owner) : "");
}

Result<bool> needsRecovery(int dirFd) {
  struct statx st;
  if (sys::statAt(dirFd, kJournalName, &st) == 0) return true;
  if (errno != ENOENT) return Failure{FailureCode::kRefused, errnoText()};
  // Staging directories are subdirectories: without any (2 links, where the
  // file system counts them) there is none to look for.
  if (sys::statAt(dirFd, ".", &st) != 0) return Failure{FailureCode::kRefused, errnoText()};
  if (st.stx_nlink == 2) return false;
  const int listFd = sys::openAt(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (listing == nullptr) {
    if (listFd >= 0) ::close(listFd);
    return false;  // cannot be listed: nothing of this user's can be found in it
  }
  bool found = false;
  const uid_t self = ::geteuid();
  while (const dirent* entry = ::readdir(listing)) {
    struct stat entrySt;
    if (isStagingName(entry->d_name) && ::fstatat(listFd, entry->d_name, &entrySt, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(entrySt.st_mode) && entrySt.st_uid == self) {
      found = true;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

Result<bool> journalAtPath(const std::string& dir, PendingJournal* pending) {
  *pending = PendingJournal{};
  std::string bytes, own;
  const std::string path = joinPath(dir, kJournalName);
  if (!readJournal(-1, path, &bytes, pending, &own)) {
    if (errno == ENOENT) return false;
    return Failure{FailureCode::kRefused, errnoText()};
  }
  if (!bytes.empty()) {
    const Result<Journal> journal = decodeJournal(bytes, 255);
    if (journal.ok()) {
      pending->namesKnown = true;
      pending->names = journal.value().names;
    }
  }
  return true;
}

Status recoverDirectory(int dirFd, const std::string& dir, PendingJournal* pending, std::string* warning) {
  *pending = PendingJournal{};
  std::string bytes, own;
  const bool journalThere = readJournal(dirFd, joinPath(dir, kJournalName), &bytes, pending, &own);
  if (!journalThere && errno != ENOENT)
    return fail(FailureCode::kCannotWrite, "cannot look for an interrupted save in " + quoted(dir) + ": " + errnoText());
  const long nameMax = ::fpathconf(dirFd, _PC_NAME_MAX);
  Journal journal;
  std::string why;
  bool complete = false;
  if (journalThere && !bytes.empty()) {
    Result<Journal> decoded = decodeJournal(bytes, nameMax > 0 ? static_cast<size_t>(nameMax) : 255);
    complete = decoded.ok();
    if (complete) {
      journal = std::move(decoded.value());
      pending->namesKnown = true;
      pending->names = journal.names;
    } else {
      why = decoded.failure().reason;
    }
  }
  bool finished = false, undone = false;
  if (journalThere && !own.empty()) {
    addLine(warning, ignoring(kJournalName, dir, own));
  } else if (journalThere && complete) {
    std::string ignored;
    bool made = true;
    const Status finishedNow = journal.newInPlace ? settleNewFiles(dirFd, dir, journal, &made, &ignored)
                                                  : finishCommit(dirFd, dir, journal, &ignored);
    if (!finishedNow.ok())
      return fail(FailureCode::kCannotWrite,
                  "an interrupted save in " + quoted(dir) + " cannot be finished: " + finishedNow.reason());
    if (!ignored.empty()) {
      addLine(warning, ignoring(kJournalName, dir, ignored));
    } else if (sys::unlinkAt(dirFd, kJournalName, 0) != 0) {
      return fail(FailureCode::kCannotWrite,
                  "cannot remove " + quoted(kJournalName) + " from " + quoted(dir) + ": " + errnoText());
    } else {
      pending->present = false;
      finished = made;
      undone = !made;
    }
  } else if (journalThere && (bytes.empty() || why == "it is incomplete" || why == "its checksum does not match")) {
    // Cut off before the commit point: its staged files are removed below
    // with every other dead run's.
    if (sys::unlinkAt(dirFd, kJournalName, 0) != 0)
      return fail(FailureCode::kCannotWrite,
                  "cannot remove " + quoted(kJournalName) + " from " + quoted(dir) + ": " + errnoText());
    pending->present = false;
    undone = true;
  } else if (journalThere) {
    addLine(warning, ignoring(kJournalName, dir, why));
  }
  // While a journal stands that this run could not act on, the staging
  // directories it may point at stay as they are.
  size_t removed = 0;
  if (!pending->present) removeDeadStaging(dirFd, dir, &removed, warning);
  if (finished) {
    addLine(warning, "finished an interrupted save of " + std::to_string(journal.names.count()) + " files in " +
                         quoted(dir));
  } else if (undone || removed > 0) {
    addLine(warning, "removed the files of an interrupted save in " + quoted(dir) +
                         "; the files there are as they were before it");
  }
  return {};
}
