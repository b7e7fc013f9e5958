#include "platform/commit/background_flush.h"

#include <utility>

BackgroundFlush::BackgroundFlush(std::function<void()> flush) : flush_(std::move(flush)) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: no head start, and the commit's sync writes it all.
  }
}

BackgroundFlush::~BackgroundFlush() { stop(); }

void BackgroundFlush::kick() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (busy_ || asked_ || stopping_ || !thread_.joinable()) return;
    asked_ = true;
  }
  wake_.notify_one();
}

void BackgroundFlush::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

unsigned BackgroundFlush::started() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return started_;
}

void BackgroundFlush::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return asked_ || stopping_; });
    // A flush asked for is made even when stop() came before the thread
    // woke: the commit's sync then finds it done.
    if (!asked_) return;
    asked_ = false;
    busy_ = true;
    ++started_;
    lock.unlock();
    flush_();
    lock.lock();
    busy_ = false;
  }
}
