#ifndef SECTORMAP_PLATFORM_COMMIT_BACKGROUND_FLUSH_H_
#define SECTORMAP_PLATFORM_COMMIT_BACKGROUND_FLUSH_H_

// The kernel's flushers set to write a commit's staged data while later
// files are staged, on a few processors.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

/// A thread that, each time it is asked, runs `flush` (a syncfs(2): the
/// kernel's flusher threads do its writing, on any processor and outside
/// the process's CPU quota, while this thread only waits), one at a time.
/// Only a head start: what it did not write the commit's own sync does.
class BackgroundFlush {
 public:
  explicit BackgroundFlush(std::function<void()> flush);
  ~BackgroundFlush();  ///< stop()
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;

  /// Starts a flush unless one is running; never waits.
  void kick();
  /// Waits for a running flush, or one asked for, to end and ends the thread.
  void stop();
  /// The flushes begun so far.
  unsigned started() const;

 private:
  void run();

  std::function<void()> flush_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool asked_ = false;
  bool busy_ = false;
  bool stopping_ = false;
  unsigned started_ = 0;
  std::thread thread_;
};

#endif  // SECTORMAP_PLATFORM_COMMIT_BACKGROUND_FLUSH_H_
