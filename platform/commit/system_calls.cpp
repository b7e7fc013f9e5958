/*
 * Wraps the Linux file calls so that a process-wide hook can fail them: a wrapper asks refused()
 * first, and returns as a failed call would, with errno set, when the hook says so. On top of
 * these sit loops that write a whole buffer, and a kernel queue for data syncs that run side by
 * side. The queue is used in order: openSyncQueue(), startSyncData() for each file, waitSyncData()
 * to collect the results, closeSyncQueue().
 */
#include "platform/commit/system_calls.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <cstdio>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<SystemCallHook> hook{nullptr};

// True when the hook fails the call; errno then holds its answer.
bool refused(SystemCall call, const char* name) {
  // Loaded once, so the null check and the call use the same pointer even if another thread
  // removes the hook in between.
  SystemCallHook h = hook.load(std::memory_order_relaxed);
  if (h == nullptr) return false;
  // The hook runs before the real call: 0 lets it go on, while EIO makes the wrapper return -1
  // with errno EIO.
  int error = h(call, name);
  if (error == 0) return false;
  errno = error;
  return true;
}

}  // namespace

void setSystemCallHook(SystemCallHook h) { hook.store(h); }

namespace sys {

int openAt(int dir, const char* name, int flags, mode_t mode) {
  if (refused(SystemCall::kOpen, name)) return -1;
  return ::openat(dir, name, flags, mode);
}

int close(int fd, const char* name) {
  if (refused(SystemCall::kClose, name)) {
    ::close(fd);  // the descriptor goes all the same, as after a failed close
    return -1;
  }
  return ::close(fd);
}

ssize_t read(int fd, void* data, size_t size, const char* name) {
  if (refused(SystemCall::kRead, name)) return -1;
  return ::read(fd, data, size);
}

ssize_t write(int fd, const void* data, size_t size, const char* name) {
  if (refused(SystemCall::kWrite, name)) return -1;
  return ::write(fd, data, size);
}

int statAt(int dir, const char* name, struct statx* st) {
  if (refused(SystemCall::kStat, name)) return -1;
  // A symlink is described itself, not its target. A file system may lack a birth time, so
  // stx_mask must be checked before stx_btime is used.
  return ::statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, st);
}

int accessAt(int dir, const char* name, int mode) {
  if (refused(SystemCall::kAccess, name)) return -1;
  // AT_EACCESS asks for the effective user and group, the ones an open would be checked against.
  return ::faccessat(dir, name, mode, AT_EACCESS);
}

int makeDirectoryAt(int dir, const char* name, mode_t mode) {
  if (refused(SystemCall::kMakeDirectory, name)) return -1;
  return ::mkdirat(dir, name, mode);
}

int renameAt(int fromDir, const char* from, int toDir, const char* to) {
  if (refused(SystemCall::kRename, to)) return -1;
  return ::renameat(fromDir, from, toDir, to);
}

int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to) {
  if (refused(SystemCall::kRename, to)) return -1;
  // The kernel checks and renames in one step: an existing `to` gives EEXIST, with no gap for
  // another process to create it.
  return ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
}

int unlinkAt(int dir, const char* name, int flags) {
  if (refused(SystemCall::kUnlink, name)) return -1;
  return ::unlinkat(dir, name, flags);
}

bool writeAll(int fd, const void* data, size_t size, const char* name) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = sys::write(fd, bytes, size, name);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeAllAt(int fd, const void* data, size_t size, uint64_t offset, const char* name) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (refused(SystemCall::kWrite, name)) return false;
    // pwrite() leaves the descriptor's own position alone, so the offset must advance here: of 100
    // bytes at 4096, a write of 60 leaves 40 for 4156.
    const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

int openUnnamed(int dir, mode_t mode, const char* name) {
  if (refused(SystemCall::kOpen, name)) return -1;
  // The file has no name and vanishes with its last descriptor unless linkUnnamed() names it;
  // adding O_EXCL would forbid that.
  return ::openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
}

int linkUnnamed(int fd, int toDir, const char* to) {
  if (refused(SystemCall::kLink, to)) return -1;
  if (::linkat(fd, "", toDir, to, AT_EMPTY_PATH) == 0) return 0;
  // Kernels before 6.10 allow that only with CAP_DAC_READ_SEARCH; the
  // descriptor's name under /proc does the same for anyone.
  if (errno != ENOENT && errno != EPERM) return -1;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  // The /proc entry is itself a link, so without AT_SYMLINK_FOLLOW the call would try to link that
  // entry instead of the open file.
  return ::linkat(AT_FDCWD, path, toDir, to, AT_SYMLINK_FOLLOW);
}

int changeMode(int fd, mode_t mode, const char* name) {
  if (refused(SystemCall::kChangeMode, name)) return -1;
  return ::fchmod(fd, mode);
}

int changeOwner(int fd, uid_t owner, gid_t group, const char* name) {
  if (refused(SystemCall::kChangeOwner, name)) return -1;
  return ::fchown(fd, owner, group);
}

int lock(int fd, int operation, const char* name) {
  if (refused(SystemCall::kLock, name)) return -1;
  // The lock belongs to the open file, shared by duplicated and forked descriptors, and ends when
  // the last of them closes, even by a kill.
  return ::flock(fd, operation);
}

int syncData(int fd, const char* name) {
  if (refused(SystemCall::kSyncData, name)) return -1;
  return ::fdatasync(fd);
}

int syncDirectory(int fd, const char* name) {
  if (refused(SystemCall::kSyncDirectory, name)) return -1;
  // Syncing a file does not cover its name; a new or renamed entry needs its directory synced.
  return ::fsync(fd);
}

int syncFileSystem(int fd, const char* name) {
  if (refused(SystemCall::kSyncFileSystem, name)) return -1;
  return ::syncfs(fd);
}

}  // namespace sys

namespace sys {

int flushAhead(int fd, const char* name) {
  if (refused(SystemCall::kFlushAhead, name)) return -1;
  // The same call as syncFileSystem(), under a kind of its own so that a hook can tell them apart.
  return ::syncfs(fd);
}

int startWriteback(int fd, const char* name) {
  if (refused(SystemCall::kStartWriteback, name)) return -1;
  // Length 0 means to the end of the file. This only starts the writing and makes nothing durable,
  // so a real sync is still needed.
  if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0) return 0;
  // These errors mean the call is not supported here, which costs only the head start; others,
  // such as EIO, are reported.
  return errno == EINVAL || errno == ENOSYS || errno == ESPIPE ? 0 : -1;
}

}  // namespace sys

namespace sys {

// Through syscall(): the C library has no wrappers for these, and libaio
// would be a dependency for four calls.
int openSyncQueue(unsigned depth, unsigned long* queue, const char* name) {
  if (refused(SystemCall::kSyncQueue, name)) return -1;
  // io_setup refuses a context that is not zero beforehand.
  aio_context_t context = 0;
  if (::syscall(SYS_io_setup, depth, &context) != 0) return -1;
  *queue = context;
  return 0;
}

int startSyncData(unsigned long queue, int fd, uint64_t tag, const char* name) {
  if (refused(SystemCall::kSyncData, name)) return -1;
  // The kernel reads the control block during the call only.
  struct iocb block;
  std::memset(&block, 0, sizeof block);
  block.aio_data = tag;
  // Does the work of fdatasync(); a successful submit says only that it was queued, and
  // waitSyncData() brings its result.
  block.aio_lio_opcode = IOCB_CMD_FDSYNC;
  block.aio_fildes = static_cast<uint32_t>(fd);
  struct iocb* blocks[] = {&block};
  for (;;) {
    const long started = ::syscall(SYS_io_submit, queue, 1L, blocks);
    if (started == 1) return 0;
    // Nothing was taken and errno was not set by the call, so a stale EINTR there could otherwise
    // keep the loop going.
    if (started == 0) errno = EAGAIN;
    if (errno != EINTR) return -1;
  }
}

int waitSyncData(unsigned long queue, SyncEnded* ended, int count, const char* name) {
  if (refused(SystemCall::kSyncQueue, name)) return -1;
  struct io_event events[64];
  while (count > 0) {
    // For a count of 100 this asks for 64, then 36. The wait has no timeout, so `count` must not
    // exceed the syncs started and not yet collected.
    const long want = count < 64 ? count : 64;  // no more than asked for, so none is lost
    const long got = ::syscall(SYS_io_getevents, queue, want, want, events, nullptr);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    for (long i = 0; i < got; ++i) {
      // Syncs may end in another order than they started, so the tag tells which one this is.
      ended->tag = events[i].data;
      // The kernel gives errors as negative numbers: -5 becomes error 5.
      ended->error = events[i].res < 0 ? static_cast<int>(-events[i].res) : 0;
      ++ended;
    }
    count -= static_cast<int>(got);
  }
  return 0;
}

// Does not ask the hook, so a hook that fails calls cannot keep the queue from being released.
void closeSyncQueue(unsigned long queue) { ::syscall(SYS_io_destroy, queue); }

}  // namespace sys
