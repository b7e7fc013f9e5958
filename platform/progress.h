#ifndef SECTORMAP_PLATFORM_PROGRESS_H_
#define SECTORMAP_PLATFORM_PROGRESS_H_

// The progress line of long operations on a terminal.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <ostream>
#include <string>

/// Where the progress line is drawn. Lines are drawn only when `stream` is
/// set and `terminal` is true, so scripts and logs see only diagnostics.
struct ProgressTarget {
  std::ostream* stream = nullptr;  ///< the diagnostics stream
  bool terminal = false;           ///< true when `stream` shows on a terminal
  int columns = 80;                ///< the terminal's width; longer lines are shortened
};

/// Whether `fd` is a terminal that can show a progress line: it is a
/// terminal and TERM is set and not "dumb" (such a terminal cannot erase a
/// line, so the erase sequence would show as garbage). Sets `columns` to the
/// terminal's width where it is known.
bool canShowProgress(int fd, int* columns);

/// Starts drawing progress lines on `target` for the operations that begin
/// from now on. The driver calls this once at the start of a run.
void enableProgress(const ProgressTarget& target);

/// Stops drawing progress lines; operations that begin later show nothing.
void disableProgress();

/// Tells `text` at once on the diagnostics stream as the warning line
/// "sectormap: warning: <text>", erasing a progress line first: for what a
/// user must know while it lasts, such as a wait for another run. Nothing is
/// told while progress is disabled.
void warnNow(const std::string& text);

/// A monotonic clock in nanoseconds, for tests that need control of time.
using ProgressClock = int64_t (*)();

/// Replaces the clock the progress line is timed with; null restores the
/// steady clock.
void setProgressClock(ProgressClock clock);

/// Nothing is drawn before an operation has run this long...
constexpr int64_t kProgressDelayNs = 500'000'000;
/// ...and the line is redrawn at most this often.
constexpr int64_t kProgressIntervalNs = 100'000'000;

/// The progress of one long operation (loading, saving, the normal rebuild,
/// a bitmap import or export). Nothing is shown unless progress is enabled
/// and the operation runs longer than kProgressDelayNs; the line
/// "\r<what>: 42% (1234/4096 sectors)" is then redrawn at most every
/// kProgressIntervalNs and erased with "\r\033[K" when the Progress ends.
/// advance() is cheap and may be called from several threads. Of nested
/// operations only the innermost draws.
class Progress {
 public:
  /// `what` names the operation ("loading world.mp"), `total` counts its
  /// steps and `unit` names them ("sectors", "rows").
  Progress(const char* what, uint64_t total, const char* unit);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// Records `steps` more steps done.
  void advance(uint64_t steps = 1);

  /// Draws the line as it stands, when it is due: for a step that cannot
  /// count its work (see ProgressHeartbeat).
  void redraw();

 private:
  void drawIfDue(uint64_t done);
  void draw(uint64_t done);  ///< with the display's lock held

  bool active_ = false;  ///< false when nothing may be drawn for this run
  uint64_t total_ = 0;
  uint64_t stride_ = 1;  ///< the clock is read once per this many steps
  std::atomic<uint64_t> done_{0};
  std::atomic<int64_t> nextDrawNs_{0};
  std::string what_;
  std::string unit_;
  Progress* outer_ = nullptr;
};

/// Keeps the line of `progress` drawn while steps that cannot count their
/// work run (the checks and the commit of a save, which take seconds on a
/// large map): a thread of its own, which takes no signals, redraws it every
/// kProgressIntervalNs until the heartbeat ends. Nothing is started when the
/// line is not shown (no terminal).
class ProgressHeartbeat {
 public:
  explicit ProgressHeartbeat(Progress& progress);
  ~ProgressHeartbeat();
  ProgressHeartbeat(const ProgressHeartbeat&) = delete;
  ProgressHeartbeat& operator=(const ProgressHeartbeat&) = delete;

 private:
  Progress& progress_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

#endif  // SECTORMAP_PLATFORM_PROGRESS_H_
