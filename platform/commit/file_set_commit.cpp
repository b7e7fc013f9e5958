#include "platform/commit/file_set_commit.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

#include "platform/commit/batch_sync.h"
#include "platform/commit/commit_protocol.h"
#include "platform/commit/ownership.h"
#include "platform/commit/parallel_renames.h"
#include "platform/commit/recovery.h"
#include "platform/commit/system_calls.h"
#include "platform/interrupt.h"
#include "platform/messages.h"
#include "platform/parallel_for.h"
#include "platform/usable_cores.h"
#include "platform/paths.h"

namespace {

Status identify(int fd, dev_t* device, ino_t* inode) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return failErrno(errno, FailureCode::kCannotRead, errnoText());
  *device = st.st_dev;
  *inode = st.st_ino;
  return {};
}

bool sameFile(int dirFd, const char* name, dev_t device, ino_t inode) {
  struct stat st;
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device && st.st_ino == inode;
}

// A staging directory name no other run uses: kStagingName, '-' and random
// hexadecimal digits.
std::string freshStagingName() {
  uint64_t token = 0;
  if (::getrandom(&token, sizeof token, 0) != sizeof token)
    token = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(::time(nullptr)) ^
            reinterpret_cast<uintptr_t>(&token);
  char text[sizeof kStagingName + kStagingTokenDigits + 1];
  std::snprintf(text, sizeof text, "%s-%016llx", kStagingName, static_cast<unsigned long long>(token));
  return text;
}

// Why a journal that recovery left standing stops this save, and the way out.
std::string standingJournal(const PendingJournal& pending, const std::string& dir) {
  if (pending.blocksLoad)
    return "an unfinished save of " + quoted(pending.names.header()) + " (" + pending.describe() + ") is pending in " +
           quoted(dir) + " (" + pending.why + "); " + pending.wayOut;
  return pending.describe() + " in " + quoted(dir) + " stands where the journal of this map's save goes (" +
         pending.why + "); its owner may remove it, or save the map under another name or into another directory";
}

// Whether the directory open as `dirFd` makes unnamed files (O_TMPFILE),
// which get their names once written and recorded. Asked of the system
// directly: the file vanishes as it is closed.
bool makesUnnamedFiles(int dirFd) {
  const int fd = ::openat(dirFd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The processors up to which staged files are left to the kernel to write.
constexpr unsigned kFewCores = 2;

// Threads that check the final names, and the names each takes at a time.
constexpr unsigned kNameCheckThreads = 4;
constexpr uint64_t kNamesPerTask = 256;

// Staged bytes between two flushes there.
constexpr uint64_t kFlushEvery = uint64_t{64} << 20;

// Unwritten bytes beyond twice this commit's own that are another process's:
// a syncfs would wait for them.
constexpr uint64_t kOthersUnwritten = uint64_t{256} << 20;

// Bytes of the system's page cache waiting to be written (Dirty and
// Writeback in /proc/meminfo), or 0 when that cannot be told.
uint64_t unwrittenBytes() {
  std::FILE* info = std::fopen("/proc/meminfo", "re");
  if (info == nullptr) return 0;
  char line[256];
  uint64_t total = 0;
  while (std::fgets(line, sizeof line, info) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "Dirty: %llu kB", &kib) == 1 || std::sscanf(line, "Writeback: %llu kB", &kib) == 1)
      total += kib * 1024;
  }
  std::fclose(info);
  return total;
}

}  // namespace

FileSetCommit::FileSetCommit() : protocol_(&stagedProtocol()) {}

FileSetCommit::~FileSetCommit() { discard(); }

bool FileSetCommit::newInPlace() const { return protocol_->newInPlace(); }

void FileSetCommit::discard() {
  flush_.reset();  // waits for a flush that runs
  header_.close();
  if (phase_ == Phase::kStaging) {
    bool whole = removeStaged();
    protocol_->removedStaged(*this);
    whole = removeStagingDirectory() && whole;
    // What could not be removed the journal still names, for the next run.
    if (whole) removeJournal();
  }
  if (journalFd_ >= 0) ::close(journalFd_);
  journalFd_ = -1;
  for (int fd : slots_)
    if (fd >= 0 && fd != staging_) ::close(fd);
  slots_.clear();
  if (staging_ >= 0) ::close(staging_);  // its lock goes with it
  staging_ = -1;
  lock_.release();
  finals_.clear();
  staged_.clear();
  stagedBytes_ = 0;
  protocol_ = &stagedProtocol();
  headerInode_ = 0;
  journalWritten_ = false;
  kept_ = false;
  made_.clear();
  phase_ = Phase::kIdle;
}

int FileSetCommit::directoryOf(size_t index) const {
  if (staged_[index] == kKept) return lock_.fd();
  return protocol_->directoryOf(*this, index);
}

int FileSetCommit::slotDirectoryOf(size_t index) const {
  return slots_[slotOf(index, static_cast<uint32_t>(slots_.size()))];
}

bool FileSetCommit::removeStaged() {
  // Through the slot directories this object holds open, never by a path
  // that another process could have made to point elsewhere.
  bool whole = true;
  for (size_t i = 0; i < staged_.size(); ++i) {
    const uint8_t state = staged_[i];
    staged_[i] = 0;
    if (state == 0 || state == kKept) continue;  // a file kept is the old one
    const int dirFd = directoryOf(i);
    const std::string fileName = name(i);
    if (dirFd == lock_.fd()) {
      // Made in place: unnamed until it was recorded and linked, and
      // removed only while it is still the file recorded, since others may
      // write in the map's directory and this user may copy files there.
      if (state != kNamed) continue;
      struct statx st;
      if (::statx(dirFd, fileName.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0 ||
          !whyNotRecordedFile(st, made_[i], stagingDevice_).empty())
        continue;
    }
    if (sys::unlinkAt(dirFd, fileName.c_str(), 0) != 0 && errno != ENOENT) whole = false;
  }
  return whole;
}

void FileSetCommit::removeJournal() {
  if (journalWritten_ && sameFile(lock_.fd(), journalName_.c_str(), journalDevice_, journalInode_))
    sys::unlinkAt(lock_.fd(), journalName_.c_str(), 0);
  journalWritten_ = false;
}

bool FileSetCommit::removeStagingDirectory() {
  if (staging_ < 0) return true;
  bool removed = true;
  if (slots_.size() > 1) {
    for (size_t i = 0; i < slots_.size(); ++i)
      if (sys::unlinkAt(staging_, std::to_string(i).c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) removed = false;
  }
  if (!sameFile(lock_.fd(), stagingName_.c_str(), stagingDevice_, stagingInode_)) return removed;
  if (sys::unlinkAt(lock_.fd(), stagingName_.c_str(), AT_REMOVEDIR) != 0) return false;
  ::close(staging_);  // its lock goes with it
  if (slots_.size() == 1) slots_[0] = -1;
  staging_ = -1;
  return removed;
}

Status FileSetCommit::begin(const std::string& dir, const MapFileNames& names, Durability durability,
                            uint32_t slots, Placement placement, size_t* failed, Warnings* warnings) {
  discard();
  dir_ = dir;
  names_ = names;
  durability_ = durability;
  *failed = kDirectory;
  Status ready = lockAndRecover(warnings);
  if (ready.ok()) ready = checkNames(failed);
  if (!ready.ok()) {
    discard();
    return ready;
  }
  *failed = kDirectory;
  // On a few processors the writeback of each file would take a good part
  // of the save's own processor time (a sixth on two); there the kernel's
  // flushers, which run on any processor, write it all at the sync.
  startWriteback_ = usableCores() > kFewCores;
  // There the flushers are set on while later files are staged: they run
  // on any processor, outside the process's quota, and the sync at the
  // commit finds less to write.
  if (!startWriteback_ && names_.count() > kFewFiles && durability_ != Durability::kSyncEachFile) {
    const int dirFd = lock_.fd();
    // A head start only: whatever it leaves, or a failure, the sync at the
    // commit writes.
    flush_ = std::make_unique<BackgroundFlush>([dirFd] { sys::flushAhead(dirFd, kStagingName); });
    nextFlushAt_ = kFlushEvery;
  }
  bool inPlace = placement == Placement::kNewInPlace && names_.count() > 1;
  for (const FinalName& final : finals_) inPlace = inPlace && !final.exists;
  inPlace = inPlace && makesUnnamedFiles(lock_.fd());
  protocol_ = inPlace ? &newInPlaceProtocol() : &stagedProtocol();
  if (inPlace) made_.assign(names_.count(), JournalRecord{});
  phase_ = Phase::kStaging;  // on failure too, so that discard() removes what was made
  ready = writeIntent(protocol_->slots(slots));
  if (ready.ok()) ready = makeStaging();
  if (ready.ok()) ready = protocol_->prepare(*this, failed);
  if (!ready.ok()) discard();
  return ready;
}

Status FileSetCommit::lockAndRecover(Warnings* warnings) {
  const Status locked = lock_.acquire(dir_, DirectoryLock::Mode::kExclusive);
  if (!locked.ok())
    return fail(FailureCode::kCannotWrite, locked.failure().code == FailureCode::kNotFound
                                               ? "target directory " + quoted(dir_) + " does not exist or is not a directory"
                                               : "cannot lock target directory " + quoted(dir_) + ": " + locked.reason());
  const Result<bool> recovery = needsRecovery(lock_.fd(), names_.base);
  if (!recovery.ok())
    return fail(FailureCode::kCannotWrite,
                "cannot look for an interrupted save in " + quoted(dir_) + ": " + recovery.failure().reason);
  PendingJournal pending;
  if (recovery.value()) {
    Status recovered = recoverMap(lock_.fd(), dir_, names_.base, &pending, warnings);
    if (!recovered.ok()) return recovered;
  }
  if (pending.blocksSave)
    return fail(FailureCode::kCannotWrite, "cannot save " + quoted(names_.header()) + " into " + quoted(dir_) + ": " +
                                               standingJournal(pending, dir_));
  if (sys::accessAt(lock_.fd(), ".", W_OK | X_OK) != 0)
    return fail(FailureCode::kCannotWrite, "target directory " + quoted(dir_) + " cannot be written: " + errnoText());
  return {};
}

Status FileSetCommit::checkNames(size_t* failed) {
  const Result<TargetDirectory> examined = examineTargetDirectory(lock_.fd());
  if (!examined.ok())
    return Failure{FailureCode::kCannotWrite, "cannot examine target directory " + quoted(dir_) + ": " +
                                                  examined.failure().reason, examined.failure().error};
  const TargetDirectory& target = examined.value();
  ownDirectory_ = target.ownerOnly && target.owner == ::geteuid();
  const uint64_t count = names_.count();
  *failed = count - 1;  // a fault of the base name is the header's
  Status plain = isPlainFileName(names_.base, target.nameMax);
  if (!plain.ok()) return plain;
  finals_.assign(count, FinalName{});
  staged_.assign(count, 0);
  // A few threads at once: the first look at a name that is not there goes
  // to the file system, and those looks overlap (65,536 names: 125 ms on
  // one thread, 68 on four, no less on more). The failure told is the
  // first name's in order.
  FirstFailure failure;
  parallelFor(count, kNamesPerTask, count > kFewFiles ? kNameCheckThreads : 1, [&](uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end && !failure.pastFailure(i); ++i) {
      Result<FinalName> checked = checkFinalName(lock_.fd(), target, names_.name(i));
      if (!checked.ok()) {
        failure.record(i, checked.failure());
        return;
      }
      finals_[i] = checked.value();
    }
  }, &failure);
  if (failure.failed()) {
    *failed = failure.index();
    return failure.failure();
  }
  return {};
}

Status FileSetCommit::writeIntent(uint32_t slots) {
  const int dirFd = lock_.fd();
  stagingName_ = freshStagingName();
  slotCount_ = slots;
  const long nameMax = ::fpathconf(dirFd, _PC_NAME_MAX);
  journalName_ = journalNameOf(names_.base, nameMax > 0 ? static_cast<size_t>(nameMax) : 255);
  const std::string text = encodeIntent({protocol_->newInPlace(), stagingName_, slots, names_});
  const Result<DecodedIntent> decoded = decodeIntent(text, SIZE_MAX, UINT64_MAX);
  assert(decoded.ok());
  intent_ = decoded.value();
  const std::string journal = quoted(journalName_);
  // Readable by all: another user's run that finds it can tell which map it
  // names and whose it is.
  journalFd_ = sys::openAt(dirFd, journalName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (journalFd_ < 0)
    return fail(FailureCode::kCannotWrite, "cannot create the journal " + journal + ": " + errnoText());
  const Status examined = identify(journalFd_, &journalDevice_, &journalInode_);
  journalWritten_ = examined.ok();
  if (!journalWritten_)
    return fail(FailureCode::kCannotWrite, "cannot examine the journal " + journal + ": " + examined.reason());
  struct stat st;
  if (::fstat(journalFd_, &st) == 0 && (st.st_mode & 0777) != 0644 && sys::changeMode(journalFd_, 0644, kJournalName) != 0)
    return fail(FailureCode::kCannotWrite, "cannot write the journal " + journal + ": " + errnoText());
  if (!sys::writeAll(journalFd_, text.data(), text.size(), kJournalName))
    return fail(FailureCode::kCannotWrite, "cannot write the journal " + journal + ": " + errnoText());
  // On disk before anything it names is made: whatever a crash leaves, the
  // journal tells.
  if (sys::syncData(journalFd_, kJournalName) != 0)
    return fail(FailureCode::kCannotWrite, "cannot sync the journal " + journal + ": " + errnoText());
  if (sys::syncDirectory(dirFd, dir_.c_str()) != 0)
    return fail(FailureCode::kCannotWrite, "cannot sync directory " + quoted(dir_) + ": " + errnoText());
  return {};
}

Status FileSetCommit::record(RecordKind kind, uint64_t index, const JournalRecord& what) {
  const uint64_t offset = kind == RecordKind::kDirectory ? intent_.directoryRecord()
                          : kind == RecordKind::kFile    ? intent_.fileRecord(index)
                                                         : intent_.commitRecord();
  const std::string bytes = encodeRecord(intent_.sum, kind, index, what);
  if (!sys::writeAllAt(journalFd_, bytes.data(), bytes.size(), offset, kJournalName))
    return fail(FailureCode::kCannotWrite, "cannot write the journal " + quoted(journalName_) + ": " + errnoText());
  return {};
}

Status FileSetCommit::makeStaging() {
  const int dirFd = lock_.fd();
  const uint32_t slots = slotCount_;
  if (sys::makeDirectoryAt(dirFd, stagingName_.c_str(), 0700) != 0)
    return fail(FailureCode::kCannotWrite, "cannot make " + quoted(kStagingName) + " in " + quoted(dir_) + ": " +
                                               errnoText());
  staging_ = sys::openAt(dirFd, stagingName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const Status examined = staging_ < 0 ? failErrno(errno, FailureCode::kCannotWrite, errnoText())
                                       : identify(staging_, &stagingDevice_, &stagingInode_);
  const Result<JournalRecord> identity =
      examined.ok() ? directoryRecordOf(staging_) : Result<JournalRecord>(examined.failure());
  if (!identity.ok()) {
    Status opened = fail(FailureCode::kCannotWrite, "cannot open " + quoted(stagingName_) + " in " + quoted(dir_) +
                                                        ": " + identity.failure().reason);
    if (staging_ < 0) sys::unlinkAt(dirFd, stagingName_.c_str(), AT_REMOVEDIR);  // empty: only ours can be in it
    return opened;
  }
  slots_.push_back(staging_);  // so that discard() removes it
  // Its identity proves it to the next run, which removes nothing from a
  // directory at its name that is not this one.
  Status recorded = record(RecordKind::kDirectory, 0, identity.value());
  if (!recorded.ok()) return recorded;
  if (sys::lock(staging_, LOCK_EX | LOCK_NB, kStagingName) != 0)
    return fail(FailureCode::kCannotWrite,
                "cannot lock " + quoted(stagingName_) + " in " + quoted(dir_) + ": " + errnoText());
  if (slots == 1) return {};
  slots_.clear();
  for (uint32_t i = 0; i < slots; ++i) {
    const std::string slot = std::to_string(i);
    int fd = -1;
    if (sys::makeDirectoryAt(staging_, slot.c_str(), 0700) == 0)
      fd = sys::openAt(staging_, slot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      Status made = fail(FailureCode::kCannotWrite,
                         "cannot make " + quoted(kStagingName) + " in " + quoted(dir_) + ": " + errnoText());
      slots_.resize(slots, -1);  // so that removeStagingDirectory() tries every slot
      return made;
    }
    slots_.push_back(fd);
  }
  return {};
}

Status FileSetCommit::stageHeaderAhead() {
  // Its inode in the commit record, and whether it is still in the staging
  // directory, tell the next run whether the header was put in place.
  const size_t index = names_.count() - 1;
  const std::string fileName = name(index);
  header_ = UniqueFd(sys::openAt(staging_, fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  dev_t device = 0;
  if (!header_.open()) return fail(FailureCode::kCannotWrite, errnoText());
  const Status examined = identify(header_.fd(), &device, &headerInode_);
  if (!examined.ok()) return fail(FailureCode::kCannotWrite, examined.reason());
  staged_[index] = 1;
  return {};
}

bool FileSetCommit::keepIfSame(size_t index, const void* data, size_t size) {
  assert(phase_ == Phase::kStaging);
  // The header is always written: its rename ends the commit. Only in a
  // directory no other user can write: elsewhere what is at a name may be
  // replaced by another user's device or FIFO between the check and the
  // open, and nothing of theirs is opened.
  if (protocol_->newInPlace() || index + 1 >= names_.count() || !finals_[index].replacesFile() || !ownDirectory_)
    return false;
  // Read, not written: not a step of the commit (a failure stages the file).
  UniqueFd old(::openat(lock_.fd(), name(index).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!old.open() || ::fstat(old.fd(), &st) != 0) return false;
  // Only a file a replacement would give the same bytes, owner and links:
  // another user's file, or one of several names, is replaced as before.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() || (st.st_mode & (S_ISUID | S_ISGID)) != 0 ||
      static_cast<uint64_t>(st.st_size) != size)
    return false;
  // Only from memory (the load that just read the map left it there): a
  // file on disk alone is written anew rather than read to be compared.
  const auto* want = static_cast<const uint8_t*>(data);
  uint8_t chunk[16384];
  size_t at = 0;
  while (at < size) {
    struct iovec into {chunk, std::min(sizeof chunk, size - at)};
    const ssize_t got = ::preadv2(old.fd(), &into, 1, static_cast<off_t>(at), RWF_NOWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || std::memcmp(chunk, want + at, static_cast<size_t>(got)) != 0) return false;
    at += static_cast<size_t>(got);
  }
  staged_[index] = kKept;
  kept_.store(true, std::memory_order_relaxed);
  return true;
}

Result<UniqueFd> FileSetCommit::create(size_t index) {
  assert(phase_ == Phase::kStaging);
  return protocol_->create(*this, index);
}

// The file `index` just created as `entry` (not open: the errno of the
// failed call), given the attributes of the file it replaces.
Result<UniqueFd> FileSetCommit::adopt(size_t index, UniqueFd entry) {
  if (!entry.open()) return Failure{FailureCode::kCannotWrite, errnoText()};
  staged_[index] = 1;
  const Status taken = takeOverAttributes(entry.fd(), finals_[index], name(index).c_str());
  if (!taken.ok()) return Failure{FailureCode::kCannotWrite, taken.reason(), taken.failure().error};
  return entry;
}

Status FileSetCommit::write(size_t index, const UniqueFd& entry, const void* data, size_t size) {
  assert(phase_ == Phase::kStaging && entry.open());
  if (!sys::writeAll(entry.fd(), data, size, name(index).c_str())) return fail(FailureCode::kCannotWrite, errnoText());
  stagedBytes_.fetch_add(size, std::memory_order_relaxed);
  return {};
}

Status FileSetCommit::finish(size_t index, UniqueFd entry) {
  assert(phase_ == Phase::kStaging && entry.open());
  const std::string fileName = name(index);
  // The disk starts on it now, while later files are staged: the writeback
  // runs on the calling thread.
  if (startWriteback_ && sys::startWriteback(entry.fd(), fileName.c_str()) != 0)
    return fail(FailureCode::kCannotWrite, errnoText());
  if (flush_ != nullptr) {
    const uint64_t staged = stagedBytes_.load(std::memory_order_relaxed);
    uint64_t next = nextFlushAt_.load(std::memory_order_relaxed);
    // Not while most unwritten data is another process's, which a syncfs
    // would wait for.
    if (staged >= next && nextFlushAt_.compare_exchange_strong(next, staged + kFlushEvery) &&
        unwrittenBytes() <= 2 * staged + kOthersUnwritten)
      flush_->kick();
  }
  const Status named = protocol_->written(*this, index, entry);
  if (!named.ok()) return named;
  if (sys::close(entry.release(), fileName.c_str()) != 0) return fail(FailureCode::kCannotWrite, errnoText());
  return {};
}

Status FileSetCommit::syncStagedData(size_t* failed) {
  const uint64_t count = names_.count();
  Durability how = durability_;
  if (how == Durability::kSyncOwnData) {
    // A few files synced each, in order: as quick as one syncfs alone, and
    // never waiting for another process's writes.
    if (count <= kFewFiles) return syncEachStagedFile(1, failed);
    // The writeback of this commit's own files was started as each was
    // finished: what else is unwritten is another process's.
    const uint64_t own = stagedBytes_.load(std::memory_order_relaxed);
    how = unwrittenBytes() > 2 * own + kOthersUnwritten ? Durability::kSyncEachFile : Durability::kSyncFileSystem;
  }
  if (how == Durability::kSyncEachFile) return syncEachStagedFile(defaultThreadCount(), failed);
  if (sys::syncFileSystem(staging_, kStagingName) == 0) return {};
  return fail(FailureCode::kCannotWrite, "cannot sync the staged files: " + errnoText());
}

Status FileSetCommit::syncEachStagedFile(unsigned threads, size_t* failed) {
  // Each file's own data, many at once, so that the file system's journal
  // commits a batch of them at a time: all of them in the kernel's queue
  // where it has one, else as many as there are threads.
  BatchFiles files;
  files.count = names_.count();
  files.name = [this](size_t i) { return name(i); };
  files.open = [&](size_t i, const char* fileName) {
    return sys::openAt(directoryOf(i), fileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  };
  files.queueName = kStagingName;
  BatchFailure batchFailure;
  switch (syncDataInBatch(files, batchDepth(), threads, &batchFailure)) {
    case BatchSync::kSynced:
      return {};
    case BatchSync::kFailed:
      errno = batchFailure.error;
      if (batchFailure.index == BatchFailure::kQueueFailed)
        return fail(FailureCode::kCannotWrite, "cannot sync the staged files: " + errnoText());
      *failed = batchFailure.index;
      return fail(FailureCode::kCannotWrite, "cannot sync it: " + errnoText());
    case BatchSync::kUnsupported:
      break;
  }
  FirstFailure failure;
  parallelFor(names_.count(), 64, threads, [&](uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end && !failure.pastFailure(i); ++i) {
      const std::string fileName = name(i);
      const int fd = sys::openAt(directoryOf(i), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 || sys::syncData(fd, fileName.c_str()) != 0) {
        failure.record(i, Failure{FailureCode::kCannotWrite, "cannot sync it: " + errnoText()});
        if (fd >= 0) ::close(fd);
        return;
      }
      ::close(fd);
    }
  }, &failure);
  if (!failure.failed()) return {};
  *failed = failure.index();
  return fail(FailureCode::kCannotWrite, failure.reason());
}

Status FileSetCommit::syncStaging() {
  // The staged files' names are on disk before the journal can point at them.
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i] != staging_ && sys::syncDirectory(slots_[i], kStagingName) != 0)
      return fail(FailureCode::kCannotWrite, "cannot sync the staged files: " + errnoText());
  }
  if (sys::syncDirectory(staging_, kStagingName) != 0)
    return fail(FailureCode::kCannotWrite, "cannot sync the staged files: " + errnoText());
  // A file kept may have been named moments ago, by another program that
  // left its name to the kernel: once the commit point is passed it is
  // the map's.
  if (kept_.load(std::memory_order_relaxed) && sys::syncDirectory(lock_.fd(), dir_.c_str()) != 0)
    return fail(FailureCode::kCannotWrite, "cannot sync directory " + quoted(dir_) + ": " + errnoText());
  return protocol_->syncNames(*this);
}

Status FileSetCommit::writeCommitRecord() {
  if (!record(RecordKind::kCommit, 0, {static_cast<uint64_t>(headerInode_), names_.count(), 0, 0}).ok() ||
      sys::syncData(journalFd_, kJournalName) != 0)
    return fail(FailureCode::kCannotWrite, "cannot write the journal " + quoted(journalName_) + ": " + errnoText());
  return {};
}

Status FileSetCommit::putInPlace(size_t* failed, size_t* links, std::string* firstLink) {
  const int dirFd = lock_.fd();
  const uint32_t slots = static_cast<uint32_t>(slots_.size());
  uint64_t at = kDirectory;
  const Status placed = putAllInPlace(names_.count(), [&](uint64_t i) -> Status {
    if (staged_[i] == kKept) return {};
    const std::string fileName = name(i);
    if (sys::renameAt(slots_[slotOf(i, slots)], fileName.c_str(), dirFd, fileName.c_str()) != 0)
      return fail(FailureCode::kCannotWrite, "cannot put it in place: " + errnoText());
    staged_[i] = 0;
    return {};
  }, &at);
  if (!placed.ok()) {
    *failed = at;
    return placed;
  }
  for (uint64_t i = 0; i < names_.count(); ++i)
    if (finals_[i].link && (*links)++ == 0) *firstLink = name(i);
  return {};
}

Status FileSetCommit::putHeaderInPlace() {
  const std::string fileName = name(names_.count() - 1);
  // Never over a file that appeared there since begin(): the map was new.
  int renamed = sys::renameNoReplaceAt(staging_, fileName.c_str(), lock_.fd(), fileName.c_str());
  if (renamed != 0 && errno == EINVAL)  // a file system without RENAME_NOREPLACE
    renamed = sys::renameAt(staging_, fileName.c_str(), lock_.fd(), fileName.c_str());
  if (renamed != 0) return fail(FailureCode::kCannotWrite, "cannot put it in place: " + errnoText());
  staged_[names_.count() - 1] = 0;
  return {};
}

// What a failure after the commit point adds: who finishes the save.
std::string FileSetCommit::finishedLater() const {
  return "; the next load or save of " + quoted(names_.header()) + " in " + quoted(dir_) + " finishes the save";
}

FileSetCommit::Committed FileSetCommit::giveUp(size_t failed, Status why) {
  discard();
  return {Outcome::kNothingChanged, failed, std::move(why)};
}

FileSetCommit::Committed FileSetCommit::commit(Warnings* warnings) {
  size_t failed = kDirectory;
  if (phase_ != Phase::kStaging) return giveUp(failed, fail(FailureCode::kCannotWrite, "nothing was staged"));
  if (pendingSignal() != 0) return giveUp(failed, fail(FailureCode::kCannotWrite, interruptionReason(pendingSignal())));
  for (size_t i = 0; i < staged_.size(); ++i)
    if (staged_[i] == 0) return giveUp(i, fail(FailureCode::kCannotWrite, "it was not staged"));
  flush_.reset();  // what it wrote the sync need not
  Status step = syncStagedData(&failed);
  if (step.ok()) step = syncStaging();
  if (!step.ok()) return giveUp(failed, std::move(step));
  if (pendingSignal() != 0) return giveUp(failed, fail(FailureCode::kCannotWrite, interruptionReason(pendingSignal())));
  // The commit record, synced: a staged commit's commit point; for new
  // files made in place it names the header whose rename is.
  step = writeCommitRecord();
  if (!step.ok()) return giveUp(failed, std::move(step));

  // From here on the new files are the files: signals wait until the end.
  size_t links = 0;
  std::string firstLink;
  Committed placed = protocol_->putInPlace(*this, &links, &firstLink);
  if (placed.outcome != Outcome::kDone) return placed;
  phase_ = Phase::kInPlace;
  if (sys::syncDirectory(lock_.fd(), dir_.c_str()) != 0) {
    return {Outcome::kCompletedLater, failed,
            fail(FailureCode::kCannotWrite, "written, but directory " + quoted(dir_) + " could not be synced (" +
                                                errnoText() + "): the new files are in place and a power loss may lose them" +
                                                finishedLater())};
  }
  if (links > 0) {
    warn(warnings, quoted(joinPath(dir_, firstLink)) +
                       (links > 1 ? " and " + std::to_string(links - 1) + " other symbolic links were"
                                  : " was a symbolic link; it was") +
                       " replaced by the new file, the link's target is untouched");
  }
  // The staging directory before the journal that proves it.
  std::string left;
  if (!removeStagingDirectory()) {
    left = stagingName_;
  } else if (journalWritten_ && sys::unlinkAt(lock_.fd(), journalName_.c_str(), 0) != 0) {
    left = journalName_;
  }
  journalWritten_ = !left.empty() && journalWritten_;
  if (!left.empty())
    warn(warnings, "cannot remove " + left + " from " + quoted(dir_) + " (" + errnoText() +
                       "); the next save or load of " + quoted(names_.header()) + " there does");
  discard();
  return {};
}
