#ifndef SECTORMAP_PLATFORM_PARALLEL_FOR_H_
#define SECTORMAP_PLATFORM_PARALLEL_FOR_H_

// Passes over many items on several threads, and the first failure among them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>

#include "platform/failure.h"

/// The most threads a parallel pass uses: beyond this the passes of this
/// tool are bound by memory or by the file system, not by the processors.
constexpr unsigned kMaxThreads = 16;

/// The threads a parallel pass uses by default: one per processor the
/// process may use (usableCores: its affinity and CPU quota), at most
/// kMaxThreads, at least 1.
unsigned defaultThreadCount();

/// The failure with the lowest index in a pass over items in parallel, so
/// that the one reported is the first in the items' order however the threads
/// were timed. Items above a recorded failure need not be tried.
class FirstFailure {
 public:
  /// True when an item below `index` has failed already.
  bool pastFailure(uint64_t index) const { return index > lowest_.load(std::memory_order_relaxed); }

  /// Records that item `index` failed with `failure`.
  void record(uint64_t index, Failure failure);

  /// True when any item failed.
  bool failed() const { return lowest_.load(std::memory_order_relaxed) != kNone; }

  /// The lowest failing index, its failure and that failure's reason
  /// (valid when failed()).
  uint64_t index() const { return lowest_.load(std::memory_order_relaxed); }
  const Failure& failure() const { return failure_; }
  const std::string& reason() const { return failure_.reason; }

 private:
  static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
  std::atomic<uint64_t> lowest_{kNone};
  std::mutex mutex_;
  Failure failure_;
};

/// Calls `work(begin, end)` for consecutive ranges of at most `chunk` items
/// that together cover [0, count), on up to `threads` threads, the caller's
/// among them. Ranges are handed out in increasing order as threads become
/// free, so a thread slowed by other processes holds up little. Returns when
/// every range is done. A thread that cannot be started leaves its share to
/// the others; with `threads` <= 1 everything runs on the caller's thread.
/// With `stop`, no range is handed out above a failure recorded there, so a
/// pass over millions of items ends soon after its first failure. An
/// exception thrown by `work` on any thread (std::bad_alloc) ends the hand-out
/// of ranges; once every thread has stopped, the first one thrown is thrown
/// again here.
void parallelFor(uint64_t count, uint64_t chunk, unsigned threads,
                 const std::function<void(uint64_t begin, uint64_t end)>& work,
                 const FirstFailure* stop = nullptr);

#endif  // SECTORMAP_PLATFORM_PARALLEL_FOR_H_
