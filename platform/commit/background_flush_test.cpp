#include "platform/commit/background_flush.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A flush held until the test lets it go: kicks while it runs start none,
// and stop() waits for it.
TEST(BackgroundFlush, RunsOneFlushAtATimeAndStopWaitsForIt) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  int running = 0, ended = 0;
  {
    BackgroundFlush flush([&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      ++ended;
    });
    flush.kick();
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == 1; }));
    }
    for (int i = 0; i < 5; ++i) flush.kick();  // one runs: none more begins
    EXPECT_EQ(flush.started(), 1u);
    {
      std::lock_guard<std::mutex> guard(mutex);
      release = true;
    }
    changed.notify_all();
    flush.stop();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(flush.started(), 1u);
    flush.kick();  // after stop(): nothing
    EXPECT_EQ(flush.started(), 1u);
  }
  EXPECT_EQ(running, 1);
}

// Each flush held until the test releases it, so that no kick can come
// between one flush's end and the test's look at what started.
TEST(BackgroundFlush, AKickAfterAFlushEndedStartsAnother) {
  std::mutex mutex;
  std::condition_variable changed;
  int flushes = 0, released = 0;
  BackgroundFlush flush([&] {
    std::unique_lock<std::mutex> lock(mutex);
    const int mine = ++flushes;
    changed.wait(lock, [&] { return released >= mine; });
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (unsigned n = 1; n <= 3; ++n) {
    while (flush.started() < n && std::chrono::steady_clock::now() < deadline) {
      flush.kick();
      std::this_thread::yield();
    }
    ASSERT_EQ(flush.started(), n);
    flush.kick();  // while flush n runs: dropped
    EXPECT_EQ(flush.started(), n);
    {
      std::lock_guard<std::mutex> guard(mutex);
      released = static_cast<int>(n);
    }
    changed.notify_all();
  }
  flush.stop();
  EXPECT_EQ(flushes, 3);
}

}  // namespace
