#ifndef SECTORMAP_PLATFORM_COMMIT_BATCH_SYNC_H_
#define SECTORMAP_PLATFORM_COMMIT_BATCH_SYNC_H_

// The data of many files made durable with many syncs in flight at once.

#include <cstddef>
#include <functional>
#include <string>

/// How syncDataInBatch ended.
enum class BatchSync {
  kSynced,       ///< every file's data is durable
  kFailed,       ///< a file could not be opened or synced, or the queue failed
  kUnsupported,  ///< no asynchronous syncs here: no file is known to be synced
};

/// The files of a batch.
struct BatchFiles {
  size_t count = 0;
  /// The name of file `index`, for the system-call seam.
  std::function<std::string(size_t index)> name;
  /// Opens file `index` for its sync: a descriptor the batch closes, or -1
  /// with errno set.
  std::function<int(size_t index, const char* name)> open;
  /// The name the seam is given for the queue itself.
  const char* queueName = "";
};

/// What failed in a batch: the file's index (or kQueueFailed) and its errno.
struct BatchFailure {
  static constexpr size_t kQueueFailed = static_cast<size_t>(-1);
  size_t index = kQueueFailed;
  int error = 0;
};

/// The syncs a batch keeps in flight by default: enough for one journal
/// commit to take a whole map's files when another process's writes make
/// each commit slow, and within the descriptors the process may open.
unsigned batchDepth();

/// Makes the data of every file of `files` durable: an fdatasync of each,
/// up to `depth` at once, started in index order in queues of the kernel's
/// (sys::openSyncQueue), one for every 256 files on up to `threads` threads,
/// so that however few threads wait, the file system can commit many of
/// them together. After a failure no file above it is started; `failure`
/// receives the lowest failed index among those started and its errno.
/// kUnsupported where the kernel or the file system refuses asynchronous
/// syncs (ENOSYS, EINVAL, EPERM, or EAGAIN with none in flight): the caller
/// then syncs every file another way. With at most 256 files the calls
/// are made on the caller's thread, in the same order on every run.
BatchSync syncDataInBatch(const BatchFiles& files, unsigned depth, unsigned threads, BatchFailure* failure);

#endif  // SECTORMAP_PLATFORM_COMMIT_BATCH_SYNC_H_
