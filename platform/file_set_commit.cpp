/*
 * Stages new files in a private directory, records their names in a checksummed journal and
 * renames them into place, so that an interruption leaves either the old set or enough to finish
 * the new one. The work from begin() to commit() runs under one exclusive directory lock, and
 * begin() first settles what an earlier run left. The renames exist twice: commit() makes them for
 * its own entries, recoverDirectory() for the names read back from the journal. pastCommitPoint_
 * decides whether discard() may still undo the work.
 */
#include "platform/file_set_commit.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace {

constexpr char kJournalMagic[] = "sectormap journal 1\n";
// A journal lists at most this many bytes of names; anything longer is not
// one of ours and is treated as incomplete.
constexpr uint64_t kMaxJournalBytes = uint64_t{1} << 30;

std::string errnoText() { return std::strerror(errno); }

std::string quoted(const std::string& s) { return "'" + s + "'"; }

uint64_t checksumOf(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  // Goes over unsigned bytes, so that a name with bytes above 127 gives the same sum whatever the
  // signedness of char.
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3u;
  return hash;
}

std::string hex(uint64_t v) {
  // Sixteen digits and the terminating null. Zero padding keeps the width fixed: 255 gives
  // 00000000000000ff.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Tells by device and inode whether `name` still refers to the file this object made, so that a
// cleanup by name spares one that another process put there since. A failed stat counts as a
// different file.
bool sameFile(int dirFd, const char* name, dev_t device, ino_t inode) {
  struct statx st;
  return sys::statAt(dirFd, name, &st) == 0 && makedev(st.stx_dev_major, st.stx_dev_minor) == device &&
         st.stx_ino == inode;
}

bool identify(int fd, dev_t* device, ino_t* inode) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

// The journal: the magic, the count of names, each name as its length and
// its bytes, then the checksum of all that. A journal that ends early or
// whose checksum differs was cut off before the commit point.
std::string journalText(const std::vector<std::string>& names) {
  // The names a and bc give the magic line, then the lines "2", "1 a" and "2 bc", then "end " with
  // 16 hex digits. Because each length is written out, a name may itself hold spaces or newlines.
  std::string text = kJournalMagic + std::to_string(names.size()) + "\n";
  for (const std::string& name : names) text += std::to_string(name.size()) + " " + name + "\n";
  return text + "end " + hex(checksumOf(text)) + "\n";
}

// Reads digits from `*at` up to the delimiter `end` and moves `*at` past it; on failure both
// outputs stay as they were. At most 12 digits are taken, which cannot overflow 64 bits: a 13th
// stands where `end` is expected and fails the parse.
bool parseNumber(const std::string& text, size_t* at, char end, uint64_t* value) {
  uint64_t v = 0;
  size_t i = *at;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - *at < 12) v = v * 10 + (text[i++] - '0');
  if (i == *at || i >= text.size() || text[i] != end) return false;
  *at = i + 1;
  *value = v;
  return true;
}

// The names of a complete journal; false for one that is cut off or not ours.
bool parseJournal(const std::string& text, std::vector<std::string>* names) {
  const size_t magic = sizeof kJournalMagic - 1;
  if (text.compare(0, magic, kJournalMagic) != 0) return false;
  size_t at = magic;
  uint64_t count = 0;
  // Each listed name takes more than one byte of text, so a count above the text's size cannot be
  // true and is refused before the loop.
  if (!parseNumber(text, &at, '\n', &count) || count > text.size()) return false;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t length = 0;
    // `at` is at most text.size() here, so the subtraction cannot wrap. The comparison after it
    // makes sure that the newline behind the name lies inside the text before it is read.
    if (!parseNumber(text, &at, ' ', &length) || length > text.size() - at || at + length >= text.size() ||
        text[at + length] != '\n')
      return false;
    // Names are stored before the checksum is known, so after a false result the list may be
    // partly filled and must not be used.
    names->push_back(text.substr(at, length));
    at += length + 1;
  }
  // The rest has to equal the end line exactly: missing bytes, a different checksum and extra
  // bytes after it are all refused.
  return text.substr(at) == "end " + hex(checksumOf(text.substr(0, at))) + "\n";
}

bool readJournal(int dirFd, std::string* text, std::string* err) {
  // O_NOFOLLOW refuses a symbolic link under the journal's name, and O_NONBLOCK keeps the open
  // from hanging on a FIFO there.
  int fd = sys::openAt(dirFd, kJournalName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    *err = "cannot open its journal: " + errnoText();
    return false;
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = sys::read(fd, buffer, sizeof buffer, kJournalName);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = "cannot read its journal: " + errnoText();
      ::close(fd);
      return false;
    }
    // Tested before the append, so the text can pass the limit by up to one buffer. A journal cut
    // off here lacks its end line, and parseJournal() then reports it as incomplete.
    if (n == 0 || text->size() > kMaxJournalBytes) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Removes the staging directory and what it holds; the caller holds the
// directory's lock, so nothing in there belongs to a living run.
bool removeStagingDirectory(int dirFd, std::string* err) {
  int fd = sys::openAt(dirFd, kStagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    if (errno == ENOTDIR || errno == ELOOP) {  // a file of that name: a leftover as well
      // Removes the file or the link itself, not a link's target. If that fails, errno now holds
      // its reason, which the message below picks up.
      if (sys::unlinkAt(dirFd, kStagingName, 0) == 0) return true;
    }
    *err = "cannot open " + quoted(kStagingName) + ": " + errnoText();
    return false;
  }
  // From here the listing owns `fd`, and closedir() closes it; only the failure branch closes it
  // directly. Until then `fd` still serves for the removals.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    *err = "cannot list " + quoted(kStagingName) + ": " + errnoText();
    ::close(fd);
    return false;
  }
  bool removed = true;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // Linux answers a plain unlink of a directory with EISDIR, and the second call then removes it
    // as a directory. That works for an empty one; a subdirectory with content ends the removal
    // with an error, as nothing here descends into it.
    if (sys::unlinkAt(fd, entry->d_name, 0) != 0 &&
        !(errno == EISDIR && sys::unlinkAt(fd, entry->d_name, AT_REMOVEDIR) == 0)) {
      *err = "cannot remove " + quoted(std::string(kStagingName) + "/" + entry->d_name) + ": " + errnoText();
      removed = false;
      break;
    }
  }
  ::closedir(listing);
  if (removed && sys::unlinkAt(dirFd, kStagingName, AT_REMOVEDIR) != 0) {
    *err = "cannot remove " + quoted(kStagingName) + ": " + errnoText();
    removed = false;
  }
  return removed;
}

// Removes the files of this tool's name pattern that no run owns: the caller
// holds the directory's lock, and every run that stages files holds it while
// they exist. Counts them in `removed`.
bool removeStaleTemporaries(int dirFd, size_t* removed, std::string* err) {
  // Opened anew instead of listing through dirFd, because closedir() would close the caller's
  // descriptor along with the listing.
  int fd = sys::openAt(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
  if (listing == nullptr) {
    *err = "cannot list it: " + errnoText();
    if (fd >= 0) ::close(fd);
    return false;
  }
  // Collected first and removed afterwards, so that the directory does not change while it is
  // being read.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    // A name such as .smtmp-12 matches. The journal and the staging directory share the prefix but
    // are left to recoverDirectory(), which has to judge them together.
    if (std::strncmp(entry->d_name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1) == 0 &&
        std::strcmp(entry->d_name, kJournalName) != 0 && std::strcmp(entry->d_name, kStagingName) != 0)
      stale.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : stale) {
    // A file that vanished after the listing is no failure and is counted like the others.
    if (sys::unlinkAt(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
      *err = "cannot remove " + quoted(name) + ": " + errnoText();
      return false;
    }
    ++*removed;
  }
  return true;
}

}  // namespace

int needsRecovery(int dirFd) {
  struct statx st;
  // Either name alone is enough. A run stopped before its journal was written leaves just the
  // staging directory, and a recovery stopped between its two removals leaves just the journal.
  for (const char* name : {kJournalName, kStagingName}) {
    if (sys::statAt(dirFd, name, &st) == 0) return 1;
    if (errno != ENOENT) return -1;
  }
  return 0;
}

bool recoverDirectory(int dirFd, const std::string& dir, std::string* err, std::string* warning) {
  struct statx st;
  std::vector<std::string> names;
  // Stays false when there is no journal, so that what follows removes the staged files instead of
  // putting them in place.
  bool complete = false;
  if (sys::statAt(dirFd, kJournalName, &st) == 0) {
    std::string text, why;
    if (!readJournal(dirFd, &text, &why)) {
      *err = "an interrupted save in " + quoted(dir) + " cannot be finished: " + why;
      return false;
    }
    complete = parseJournal(text, &names);
  } else if (errno != ENOENT) {
    *err = "cannot look for an interrupted save in " + quoted(dir) + ": " + errnoText();
    return false;
  }
  std::string why;
  if (complete) {
    int staging = sys::openAt(dirFd, kStagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A missing staging directory is accepted: an earlier recovery may have made all the renames
    // and removed it before it was stopped. No file is left to move then, and the rest of the
    // cleanup goes on.
    if (staging < 0 && errno != ENOENT) {
      *err = "an interrupted save in " + quoted(dir) + " cannot be finished: cannot open " + quoted(kStagingName) +
             ": " + errnoText();
      return false;
    }
    for (const std::string& name : names) {
      // A staged file that is gone was put in place before the interruption.
      if (staging >= 0 && sys::renameAt(staging, name.c_str(), dirFd, name.c_str()) != 0 && errno != ENOENT) {
        *err = "an interrupted save in " + quoted(dir) + " cannot be finished: cannot put " + quoted(name) +
               " in place: " + errnoText();
        ::close(staging);
        return false;
      }
    }
    if (staging >= 0) ::close(staging);
    // The renames have to be on disk before the journal goes. Otherwise a crash could lose some of
    // them with no list left from which to repeat them.
    if (sys::syncDirectory(dirFd, dir.c_str()) != 0) {
      *err = "an interrupted save in " + quoted(dir) + " cannot be finished: cannot sync the directory: " +
             errnoText();
      return false;
    }
  }
  // The journal goes last, so that a recovery stopped during the cleanup of a complete save is
  // taken up again as one to finish. The comma expression stores the reason while errno still
  // holds it and yields true; an absent journal is no failure.
  if (!removeStagingDirectory(dirFd, &why) ||
      (sys::unlinkAt(dirFd, kJournalName, 0) != 0 && errno != ENOENT && (why = errnoText(), true))) {
    *err = "cannot remove what an interrupted save left in " + quoted(dir) + ": " + why;
    return false;
  }
  addWarning(warning, complete ? "finished an interrupted save of " + std::to_string(names.size()) +
                                     " files in " + quoted(dir)
                               : "removed the files of an interrupted save in " + quoted(dir) +
                                     "; the files there are as they were before it");
  return true;
}

FileSetCommit::~FileSetCommit() { discard(); }

void FileSetCommit::discard() {
  // Past the commit point the journal and the files still staged stay where they are, since
  // recovery needs both to finish the save.
  if (!pastCommitPoint_) {
    removeStaged();
    removeJournal();
  }
  // Still open here only when the commit point was passed; otherwise removeStaged() has closed it
  // and set it to -1.
  if (staging_ >= 0) ::close(staging_);
  staging_ = -1;
  // Comes after the removals, which work through the descriptor of the lock and rely on no other
  // run being in the directory.
  lock_.release();
  entries_.clear();
}

void FileSetCommit::removeStaged() {
  if (staging_ < 0) return;
  // Through the staging directory this object holds open, never by a path
  // that another process could have made to point elsewhere.
  for (Entry& entry : entries_) {
    if (entry.staged) sys::unlinkAt(staging_, entry.name.c_str(), 0);
    entry.staged = false;
  }
  // The directory can only be removed by name, hence the check that the name still means the one
  // this object opened.
  if (sameFile(lock_.fd(), kStagingName, stagingDevice_, stagingInode_))
    sys::unlinkAt(lock_.fd(), kStagingName, AT_REMOVEDIR);
  ::close(staging_);
  staging_ = -1;
}

void FileSetCommit::removeJournal() {
  // The stored device and inode mean something only while journalWritten_ is set, so it is tested
  // first.
  if (journalWritten_ && sameFile(lock_.fd(), kJournalName, journalDevice_, journalInode_))
    sys::unlinkAt(lock_.fd(), kJournalName, 0);
  journalWritten_ = false;
}

// When this fails after the lock was taken, the lock stays held until discard(), another begin()
// or the destructor.
bool FileSetCommit::begin(const std::string& dir, std::vector<std::string> names, Durability durability,
                          size_t* failed, std::string* err, std::string* warning) {
  discard();
  // Reset only after discard(), which must still see how the previous commit ended: with false it
  // would remove the journal and staged files of a save that is yet to be finished.
  pastCommitPoint_ = false;
  dir_ = dir;
  durability_ = durability;
  *failed = kDirectory;
  std::string why;
  if (!lock_.acquire(dir, DirectoryLock::Mode::kExclusive, &why)) {
    *err = errno == ENOENT || errno == ENOTDIR
               ? "target directory " + quoted(dir) + " does not exist or is not a directory"
               : "cannot lock target directory " + quoted(dir) + ": " + why;
    return false;
  }
  const int dirFd = lock_.fd();
  const int recovery = needsRecovery(dirFd);
  if (recovery < 0) {
    *err = "cannot look for an interrupted save in " + quoted(dir) + ": " + errnoText();
    return false;
  }
  // Has to come before checkNames(), since finishing an old save can put files in place that the
  // new one then replaces.
  if (recovery > 0 && !recoverDirectory(dirFd, dir, err, warning)) return false;
  size_t stale = 0;
  if (!removeStaleTemporaries(dirFd, &stale, &why)) {
    *err = "cannot remove stale temporary files from " + quoted(dir) + ": " + why;
    return false;
  }
  if (stale > 0)
    addWarning(warning, "removed " + std::to_string(stale) + " temporary file" + (stale > 1 ? "s" : "") +
                            " that an earlier run left in " + quoted(dir));
  // Creating and renaming entries needs both write and search permission on the directory. Asking
  // now gives a clear reason before anything is staged.
  if (sys::accessAt(dirFd, ".", W_OK | X_OK) != 0) {
    *err = "target directory " + quoted(dir) + " cannot be written: " + errnoText();
    return false;
  }
  // discard() emptied the list, so each entry starts from its defaults, without flags from an
  // earlier set.
  entries_.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) entries_[i].name = std::move(names[i]);
  // Leaves the index it looked at last in `failed` even on success, hence the reset that follows.
  if (!checkNames(failed, err)) return false;
  *failed = kDirectory;
  if (sys::makeDirectoryAt(dirFd, kStagingName, 0700) != 0) {
    *err = "cannot make " + quoted(kStagingName) + " in " + quoted(dir) + ": " + errnoText();
    return false;
  }
  staging_ = sys::openAt(dirFd, kStagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (staging_ < 0 || !identify(staging_, &stagingDevice_, &stagingInode_)) {
    *err = "cannot open " + quoted(kStagingName) + " in " + quoted(dir) + ": " + errnoText();
    if (staging_ >= 0) ::close(staging_);
    staging_ = -1;
    sys::unlinkAt(dirFd, kStagingName, AT_REMOVEDIR);  // empty: nothing of anyone else's can be in it
    return false;
  }
  return true;
}

bool FileSetCommit::checkNames(size_t* failed, std::string* err) {
  const int dirFd = lock_.fd();
  long nameMax = ::fpathconf(dirFd, _PC_NAME_MAX);
  // fpathconf() gives -1 both for an error and for no fixed limit; NAME_MAX serves in either case.
  if (nameMax <= 0) nameMax = NAME_MAX;
  struct statx dirStat;
  if (sys::statAt(dirFd, ".", &dirStat) != 0) {
    *err = "cannot examine target directory " + quoted(dir_) + ": " + errnoText();
    return false;
  }
  const bool sticky = (dirStat.stx_mode & S_ISVTX) != 0;
  const uid_t self = ::geteuid();
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    *failed = i;
    if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
        entry.name.find('/') != std::string::npos) {
      *err = "not a file name";
      return false;
    }
    if (entry.name.size() > static_cast<size_t>(nameMax)) {
      *err = "the name is " + std::to_string(entry.name.size()) + " bytes long; the file system allows " +
             std::to_string(nameMax);
      return false;
    }
    struct statx st;
    if (sys::statAt(dirFd, entry.name.c_str(), &st) != 0) {
      // Nothing is there to replace, so the entry keeps exists == false and create() makes a file
      // with default permissions.
      if (errno == ENOENT) continue;
      *err = errnoText();
      return false;
    }
    entry.exists = true;
    entry.link = S_ISLNK(st.stx_mode);
    if (!entry.link && !S_ISREG(st.stx_mode)) {
      *err = S_ISDIR(st.stx_mode) ? "a directory is in the way" : "something other than a file is in the way";
      return false;
    }
    const uint64_t frozen = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    // The mask tells which attributes the file system reports at all; a bit outside it says
    // nothing about the file.
    if ((st.stx_attributes & st.stx_attributes_mask & frozen) != 0) {
      *err = "the file there is immutable or append-only and cannot be replaced";
      return false;
    }
    // In a sticky directory a file can be replaced by its owner, the directory's owner or root.
    // For user 1000, a file of user 1001 in a sticky directory owned by root is refused here,
    // rather than by a rename past the commit point.
    if (sticky && self != 0 && st.stx_uid != self && dirStat.stx_uid != self) {
      *err = "the file there belongs to another user in a sticky directory and cannot be replaced";
      return false;
    }
    // A regular file with mode 0104755 gives 0755: the mask drops the file type along with setuid
    // and setgid.
    entry.mode = st.stx_mode & 01777;  // setuid and setgid are not carried over
    entry.owner = st.stx_uid;
    entry.group = st.stx_gid;
  }
  return true;
}

int FileSetCommit::create(size_t index, std::string* err) {
  Entry& entry = entries_[index];
  const char* name = entry.name.c_str();
  // The mode and owner recorded for a symbolic link are the link's own, so a file that replaces
  // one is created like a new file, with 0666 less the umask.
  const bool replaces = entry.exists && !entry.link;
  // O_EXCL makes a name listed twice fail with EEXIST at its second create() instead of
  // overwriting the first staged file.
  int fd = sys::openAt(staging_, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replaces ? entry.mode : 0666);
  if (fd < 0) {
    *err = errnoText();
    return -1;
  }
  // Set as soon as the file exists, so that removeStaged() also removes it when a step below
  // fails.
  entry.staged = true;
  if (replaces) {
    // The owner first: a change of owner may clear mode bits. Not being
    // allowed to give the file away is not a failure.
    if ((entry.owner != ::geteuid() || entry.group != ::getegid()) &&
        sys::changeOwner(fd, entry.owner, entry.group, name) != 0 && errno != EPERM) {
      *err = errnoText();
      ::close(fd);
      return -1;
    }
    if (sys::changeMode(fd, entry.mode, name) != 0) {  // as the umask did not trim it
      *err = errnoText();
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// Leaves `fd` open on failure, unlike finish(), which closes it on every path.
bool FileSetCommit::write(size_t index, int fd, const void* data, size_t size, std::string* err) {
  if (sys::writeAll(fd, data, size, entries_[index].name.c_str())) return true;
  *err = errnoText();
  return false;
}

bool FileSetCommit::finish(size_t index, int fd, std::string* err) {
  const char* name = entries_[index].name.c_str();
  // With kSyncFileSystem the data is not synced here; commit() does that for the whole set with
  // one call.
  if (durability_ == Durability::kSyncEachFile && sys::syncData(fd, name) != 0) {
    *err = errnoText();
    ::close(fd);
    return false;
  }
  // close() can be the first to report a write error that the file system held back, so its result
  // decides too.
  if (sys::close(fd, name) != 0) {
    *err = errnoText();
    return false;
  }
  return true;
}

bool FileSetCommit::writeJournal(std::string* err) {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const Entry& entry : entries_) names.push_back(entry.name);
  const std::string text = journalText(names);
  const int dirFd = lock_.fd();
  int fd = sys::openAt(dirFd, kJournalName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *err = "cannot create the journal " + quoted(kJournalName) + ": " + errnoText();
    return false;
  }
  // Taken before anything is written, so that removeJournal() can recognize and remove a journal
  // whose writing fails halfway.
  journalWritten_ = identify(fd, &journalDevice_, &journalInode_);
  if (!sys::writeAll(fd, text.data(), text.size(), kJournalName)) {
    *err = "cannot write the journal " + quoted(kJournalName) + ": " + errnoText();
    ::close(fd);
    return false;
  }
  if (sys::syncData(fd, kJournalName) != 0) {
    *err = "cannot sync the journal " + quoted(kJournalName) + ": " + errnoText();
    ::close(fd);
    return false;
  }
  if (sys::close(fd, kJournalName) != 0) {
    *err = "cannot write the journal " + quoted(kJournalName) + ": " + errnoText();
    return false;
  }
  if (!journalWritten_) {
    *err = "cannot examine the journal " + quoted(kJournalName) + ": " + errnoText();
    return false;
  }
  // Syncing the file alone does not make its directory entry durable. Only after this is the
  // journal sure to be found after a crash, and commit() moves past the commit point on that
  // basis.
  if (sys::syncDirectory(dirFd, dir_.c_str()) != 0) {
    *err = "cannot sync directory " + quoted(dir_) + ": " + errnoText();
    return false;
  }
  return true;
}

FileSetCommit::Result FileSetCommit::commit(size_t* failed, std::string* err, std::string* warning) {
  *failed = kDirectory;
  // Undoes everything and is for failures before the commit point only. The reason arrives as a
  // finished string, so the removals cannot alter it by changing errno.
  auto giveUp = [&](const std::string& why) {
    *err = why;
    removeStaged();
    removeJournal();
    return Result::kNothingChanged;
  };
  if (staging_ < 0) return giveUp("nothing was staged");
  if (pendingSignal() != 0) return giveUp(interruptionReason(pendingSignal()));
  // The staged files and their names in the staging directory are on disk
  // before the journal can point at them.
  if (durability_ == Durability::kSyncFileSystem && sys::syncFileSystem(staging_, kStagingName) != 0)
    return giveUp("cannot sync the staged files: " + errnoText());
  if (sys::syncDirectory(staging_, kStagingName) != 0)
    return giveUp("cannot sync the staged files: " + errnoText());
  // The syncs can take long, so a signal that arrived meanwhile is honoured here, the last place
  // where one can stop the commit.
  if (pendingSignal() != 0) return giveUp(interruptionReason(pendingSignal()));
  // One rename is all or nothing by itself: a single file needs no journal.
  const bool journaled = entries_.size() > 1;
  std::string why;
  if (journaled && !writeJournal(&why)) return giveUp(why);
  // Set before the first rename, so that discard() keeps the journal and the staged files if a
  // rename fails.
  if (journaled) pastCommitPoint_ = true;

  // From here on the new files are the files: signals wait until the end.
  const int dirFd = lock_.fd();
  size_t links = 0;
  std::string firstLink;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const char* name = entries_[i].name.c_str();
    if (sys::renameAt(staging_, name, dirFd, name) != 0) {
      *failed = i;
      // Without a journal the only file has not moved, so everything can still be undone. With
      // one, say for a, b and c failing at b, a is already in place: recovery later finds a gone
      // from staging, skips it and moves b and c.
      if (!journaled) return giveUp("cannot put it in place: " + errnoText());
      *err = "cannot put it in place: " + errnoText() + "; the next save into or load from " + quoted(dir_) +
             " finishes the save";
      return Result::kCompletedLater;
    }
    entries_[i].staged = false;
    if (entries_[i].link && links++ == 0) firstLink = entries_[i].name;
  }
  // For a single file the rename just made was the commit point; for a journaled set this is
  // already true.
  pastCommitPoint_ = true;
  // Comes before the journal is removed, so that the list survives until the renames it describes
  // are on disk.
  if (sys::syncDirectory(dirFd, dir_.c_str()) != 0) {
    *err = "cannot sync directory " + quoted(dir_) + ": " + errnoText();
    return Result::kCompletedLater;
  }
  if (links > 0) {
    addWarning(warning, quoted(joinPath(dir_, firstLink)) +
                            (links > 1 ? " and " + std::to_string(links - 1) + " other symbolic links were"
                                       : " was a symbolic link; it was") +
                            " replaced by the new file, the link's target is untouched");
  }
  std::string left;
  // The journal goes first. A stop right after it leaves just the empty staging directory, which
  // the next run removes. A failed removal becomes a warning, as the new files are already in
  // place and synced.
  if (journaled && sys::unlinkAt(dirFd, kJournalName, 0) != 0) left = kJournalName;
  journalWritten_ = false;
  if (sameFile(dirFd, kStagingName, stagingDevice_, stagingInode_) &&
      sys::unlinkAt(dirFd, kStagingName, AT_REMOVEDIR) != 0)
    left += (left.empty() ? "" : " and ") + std::string(kStagingName);
  if (!left.empty())
    addWarning(warning, "cannot remove " + left + " from " + quoted(dir_) + " (" + errnoText() +
                            "); the next save there does");
  ::close(staging_);
  staging_ = -1;
  // The lock is still held and name() still works; discard(), another begin() or the destructor
  // ends both.
  return Result::kDone;
}
