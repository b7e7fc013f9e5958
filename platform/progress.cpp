#include "platform/progress.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// One line on one stream for the whole process: the mutex guards the target,
// the chain of running operations and which of them drew the line now shown.
std::mutex gMutex;
ProgressTarget gTarget;
Progress* gInnermost = nullptr;
const Progress* gShown = nullptr;
std::atomic<ProgressClock> gClock{nullptr};

int64_t nowNs() {
  ProgressClock clock = gClock.load(std::memory_order_relaxed);
  if (clock != nullptr) return clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Callers hold gMutex.
void writeLocked(const char* text, size_t size) {
  if (gTarget.stream == nullptr) return;
  gTarget.stream->write(text, static_cast<std::streamsize>(size));
  gTarget.stream->flush();
}

void eraseLocked() {
  if (gShown == nullptr) return;
  static const char kErase[] = "\r\033[K";
  writeLocked(kErase, sizeof kErase - 1);
  gShown = nullptr;
}

// A file name may hold control characters that would move the cursor.
std::string printable(const char* text) {
  std::string s = text != nullptr ? text : "";
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts the middle out of `what` so that the whole line fits the terminal
// without wrapping, which would defeat the carriage return. Cuts fall on
// character boundaries of UTF-8 text.
std::string fitted(const std::string& what, size_t room) {
  if (what.size() <= room) return what;
  if (room < 5) return "";
  size_t head = (room - 3) / 2;
  size_t tailStart = what.size() - (room - 3 - head);
  while (head > 0 && isContinuationByte(what[head])) --head;
  while (tailStart < what.size() && isContinuationByte(what[tailStart])) ++tailStart;
  return what.substr(0, head) + "..." + what.substr(tailStart);
}

}  // namespace

bool canShowProgress(int fd, int* columns) {
  if (::isatty(fd) != 1) return false;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return false;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) *columns = size.ws_col;
  return true;
}

void enableProgress(const ProgressTarget& target) {
  std::lock_guard<std::mutex> lock(gMutex);
  eraseLocked();
  gTarget = target;
}

void disableProgress() { enableProgress(ProgressTarget{}); }

void warnNow(const std::string& text) {
  const std::string line = "sectormap: warning: " + text + "\n";
  std::lock_guard<std::mutex> lock(gMutex);
  eraseLocked();
  writeLocked(line.data(), line.size());
}

void setProgressClock(ProgressClock clock) { gClock.store(clock, std::memory_order_relaxed); }

Progress::Progress(const char* what, uint64_t total, const char* unit) : total_(total) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gTarget.stream == nullptr || !gTarget.terminal) return;
  what_ = printable(what);
  unit_ = printable(unit);
  // About a thousand clock reads over the whole operation, however it is cut.
  stride_ = std::max<uint64_t>(1, total / 1024);
  nextDrawNs_.store(nowNs() + kProgressDelayNs, std::memory_order_relaxed);
  outer_ = gInnermost;
  gInnermost = this;
  active_ = true;
}

Progress::~Progress() {
  if (!active_) return;
  std::lock_guard<std::mutex> lock(gMutex);
  if (gShown == this) eraseLocked();
  // Unlink; operations normally end innermost first, but need not.
  for (Progress** link = &gInnermost; *link != nullptr; link = &(*link)->outer_) {
    if (*link == this) {
      *link = outer_;
      break;
    }
  }
}

void Progress::advance(uint64_t steps) {
  if (!active_) return;
  uint64_t before = done_.fetch_add(steps, std::memory_order_relaxed);
  uint64_t after = before + steps;
  if (before / stride_ == after / stride_) return;
  drawIfDue(after);
}

void Progress::drawIfDue(uint64_t done) {
  int64_t now = nowNs();
  if (now < nextDrawNs_.load(std::memory_order_relaxed)) return;
  // Another thread drawing right now is as good as drawing here.
  std::unique_lock<std::mutex> lock(gMutex, std::try_to_lock);
  if (!lock.owns_lock() || gInnermost != this || gTarget.stream == nullptr) return;
  if (now < nextDrawNs_.load(std::memory_order_relaxed)) return;
  nextDrawNs_.store(now + kProgressIntervalNs, std::memory_order_relaxed);

  try {
    draw(done);
  } catch (const std::bad_alloc&) {
    // Short of memory the line is left as it stands; the work goes on,
    // also on a worker thread, where an exception would end the process.
  }
}

void Progress::draw(uint64_t done) {
  done = std::min(std::max(done, done_.load(std::memory_order_relaxed)), total_);
  // Exact in integers; counts too large for that are near enough divided first.
  uint64_t percent = total_ == 0                 ? 100
                     : done <= UINT64_MAX / 100 ? done * 100 / total_
                                                : done / (total_ / 100);
  std::string counts = ": " + std::to_string(percent) + "% (" + std::to_string(done) + "/" +
                       std::to_string(total_) + " " + unit_ + ")";
  // Keep the last column free: some terminals wrap when it is written.
  size_t width = static_cast<size_t>(std::max(gTarget.columns, 20)) - 1;
  std::string text = fitted(what_, width > counts.size() ? width - counts.size() : 0) + counts;
  // A line left by another operation may be longer than this one.
  std::string line = (gShown != nullptr && gShown != this ? "\r\033[K" : "\r") + text;
  writeLocked(line.data(), line.size());
  gShown = this;
}

void Progress::redraw() {
  if (active_) drawIfDue(done_.load(std::memory_order_relaxed));
}

ProgressHeartbeat::ProgressHeartbeat(Progress& progress) : progress_(progress) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gTarget.stream == nullptr || !gTarget.terminal) return;
  }
  // The signals that end a run must reach the thread that does the work (a
  // lock wait ends on them): the heartbeat is started with them blocked,
  // and keeps that mask.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) sigaddset(&blocked, signal);
  if (pthread_sigmask(SIG_BLOCK, &blocked, &previous) != 0) return;
  try {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!wake_.wait_for(lock, std::chrono::nanoseconds(kProgressIntervalNs), [this] { return stop_; })) {
        lock.unlock();
        progress_.redraw();
        lock.lock();
      }
    });
  } catch (const std::exception&) {
    // Without a thread the line is drawn as the work counts, as before.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ProgressHeartbeat::~ProgressHeartbeat() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}
