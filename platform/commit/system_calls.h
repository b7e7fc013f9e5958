#ifndef SECTORMAP_PLATFORM_COMMIT_SYSTEM_CALLS_H_
#define SECTORMAP_PLATFORM_COMMIT_SYSTEM_CALLS_H_

// The system calls of a save, behind one seam that tests can fail or stop.

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

/// The system calls through which files are written and put in place. Each
/// wrapper first asks the hook, when one is set, so that tests can fail any
/// call of a save (or stop the process there) and trace their order; without
/// a hook a wrapper costs one load and test of a pointer.
enum class SystemCall {
  kOpen,
  kClose,
  kRead,
  kWrite,
  kStat,
  kAccess,
  kMakeDirectory,
  kRename,
  kUnlink,
  kChangeMode,
  kChangeOwner,
  kLock,
  kSyncData,        ///< fdatasync of one file
  kSyncDirectory,   ///< fsync of a directory
  kSyncFileSystem,  ///< syncfs
  kStartWriteback,  ///< sync_file_range(SYNC_FILE_RANGE_WRITE) of one file
  kSyncQueue,       ///< io_setup or io_getevents of a queue of asynchronous syncs
  kLink,            ///< linkat of an unnamed file to its name
  kFlushAhead,      ///< syncfs that sets the kernel's flushers on while files are staged: a hint, whose failure changes nothing
};

/// Called before each wrapped call with its kind and the name of the file it
/// acts on (relative to the directory it is made in). A non-zero result
/// fails the call with that errno instead of making it.
using SystemCallHook = int (*)(SystemCall call, const char* name);

/// Sets the hook (null removes it). For tests: set it while no call is made.
void setSystemCallHook(SystemCallHook hook);

/// The wrapped calls: the same arguments and results as the calls they are
/// named after, plus the name for the hook; a failure sets errno.
namespace sys {
int openAt(int dir, const char* name, int flags, mode_t mode = 0);
int close(int fd, const char* name);
ssize_t read(int fd, void* data, size_t size, const char* name);
ssize_t write(int fd, const void* data, size_t size, const char* name);
int statAt(int dir, const char* name, struct statx* st);  ///< lstat-like: links are not followed; with the birth time where the file system keeps one
int accessAt(int dir, const char* name, int mode);        ///< with the effective ids
int makeDirectoryAt(int dir, const char* name, mode_t mode);
int renameAt(int fromDir, const char* from, int toDir, const char* to);
/// renameat2 with RENAME_NOREPLACE: fails with EEXIST when `to` exists.
int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to);
int unlinkAt(int dir, const char* name, int flags);
/// Writes all `size` bytes, again after a short write or an interruption.
/// False with errno set on the first failure.
bool writeAll(int fd, const void* data, size_t size, const char* name);
/// writeAll at `offset` (pwrite), which several threads may do at once on
/// one descriptor.
bool writeAllAt(int fd, const void* data, size_t size, uint64_t offset, const char* name);
/// Opens a new unnamed file for writing in the directory `dir` (O_TMPFILE),
/// which is to become `name`.
int openUnnamed(int dir, mode_t mode, const char* name);
/// Gives the unnamed file open as `fd` (O_TMPFILE) the name `to` in `toDir`;
/// fails with EEXIST when the name is taken.
int linkUnnamed(int fd, int toDir, const char* to);
int changeMode(int fd, mode_t mode, const char* name);
int changeOwner(int fd, uid_t owner, gid_t group, const char* name);
int lock(int fd, int operation, const char* name);
int syncData(int fd, const char* name);
int syncDirectory(int fd, const char* name);
int syncFileSystem(int fd, const char* name);
/// Starts the writeback of every dirty page of `fd` without waiting for it;
/// a file system that cannot do that (EINVAL, ENOSYS, ESPIPE) counts as done.
int startWriteback(int fd, const char* name);

/// syncfs of the file system of `fd`, which the kernel's flusher threads
/// carry out while the caller waits.
int flushAhead(int fd, const char* name);

/// One sync of a queue that has ended: the tag it was started with and its
/// result (0, or the errno of its failure).
struct SyncEnded {
  uint64_t tag;
  int error;
};

/// A queue of fdatasyncs that run in the kernel while the caller goes on
/// (Linux asynchronous I/O), room for `depth` at once; `queue` receives it.
/// Asks the hook as kSyncQueue of `name`. Fails with ENOSYS or EINVAL where
/// the kernel has none, EAGAIN where the system has no room for another.
int openSyncQueue(unsigned depth, unsigned long* queue, const char* name);
/// Starts the fdatasync of `fd` in `queue` (IOCB_CMD_FDSYNC), tagged `tag`;
/// asks the hook as kSyncData of `name`. EINVAL: this kernel or this file
/// system cannot sync asynchronously; EAGAIN: no room for it now.
int startSyncData(unsigned long queue, int fd, uint64_t tag, const char* name);
/// Waits until exactly `count` more started syncs of `queue` have ended and
/// stores them in `ended`: 0, or -1 with errno set. Asks the hook once, as
/// kSyncQueue of `name`, so that the calls of a batch do not depend on how
/// its syncs were timed.
int waitSyncData(unsigned long queue, SyncEnded* ended, int count, const char* name);
/// Ends `queue`, once every sync started in it has ended.
void closeSyncQueue(unsigned long queue);
}  // namespace sys

#endif  // SECTORMAP_PLATFORM_COMMIT_SYSTEM_CALLS_H_
