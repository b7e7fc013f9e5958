#include "platform/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(ParallelFor, CoversEveryItemOnceInRangesOfAtMostAChunk) {
  struct Case {
    uint64_t count, chunk;
    unsigned threads;
  };
  const Case cases[] = {{0, 4, 4}, {1, 4, 4}, {7, 1, 16}, {1000, 3, 4}, {1000, 64, 1}, {1000, 0, 8}, {5, 100, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items, chunks of " << c.chunk << ", " << c.threads << " threads");
    std::vector<std::atomic<int>> seen(c.count);
    std::atomic<bool> tooLong{false};
    parallelFor(c.count, c.chunk, c.threads, [&](uint64_t begin, uint64_t end) {
      if (begin >= end || (c.threads > 1 && end - begin > std::max<uint64_t>(c.chunk, 1))) tooLong = true;
      for (uint64_t i = begin; i < end; ++i) seen[i].fetch_add(1);
    });
    EXPECT_FALSE(tooLong);
    for (uint64_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
  }
}

// The failure kept is the lowest index, whichever thread records first; the
// items a pass may skip are exactly those above it.
TEST(FirstFailure, KeepsTheLowestIndexWhateverTheOrder) {
  for (int round = 0; round < 20; ++round) {
    FirstFailure failure;
    EXPECT_FALSE(failure.failed());
    EXPECT_FALSE(failure.pastFailure(1u << 30));
    parallelFor(2000, 7, 8, [&](uint64_t begin, uint64_t end) {
      for (uint64_t i = end; i-- > begin;) {
        if (i == 1500 || i == 301 || i == 300 || i == 1999)
          failure.record(i, Failure{static_cast<FailureCode>(i % 7), std::to_string(i), static_cast<int>(i)});
      }
    });
    ASSERT_TRUE(failure.failed());
    EXPECT_EQ(failure.index(), 300u);
    EXPECT_EQ(failure.failure().code, static_cast<FailureCode>(300 % 7));
    EXPECT_EQ(failure.failure().error, 300);
    EXPECT_EQ(failure.reason(), "300");
    EXPECT_FALSE(failure.pastFailure(300));
    EXPECT_TRUE(failure.pastFailure(301));
  }
}

// An exception on any thread reaches the caller only once every thread has
// stopped, and ends the hand-out of ranges; without this std::bad_alloc on a
// helper thread ends the process.
TEST(ParallelFor, ThrowsTheExceptionOfAWorkerOnceAllHaveStopped) {
  struct Case {
    unsigned threads;
    uint64_t throwingItem;
    bool outOfMemory;
  };
  const Case cases[] = {{1, 0, true}, {4, 0, true}, {4, 999, false}, {16, 500, true}, {16, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, item " << c.throwingItem << " throws");
    std::atomic<int> running{0};
    bool caught = false;
    try {
      parallelFor(1000, 1, c.threads, [&](uint64_t begin, uint64_t end) {
        running.fetch_add(1);
        for (uint64_t i = begin; i < end; ++i) {
          if (i == c.throwingItem) {
            running.fetch_sub(1);
            if (c.outOfMemory) throw std::bad_alloc();
            throw std::runtime_error("item " + std::to_string(i));
          }
        }
        running.fetch_sub(1);
      });
    } catch (const std::bad_alloc&) {
      caught = c.outOfMemory;
    } catch (const std::runtime_error& e) {
      caught = !c.outOfMemory && e.what() == "item " + std::to_string(c.throwingItem);
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(running.load(), 0);
  }
}

// A thread whose range threw takes no other range, and neither does any
// thread after the first exception: when every item throws, no more ranges
// begin than there are threads, and one of the exceptions arrives.
TEST(ParallelFor, StopsHandingOutRangesAfterAnException) {
  for (unsigned threads : {1u, 3u, 16u}) {
    std::atomic<unsigned> begun{0};
    EXPECT_THROW(parallelFor(100000, 1, threads,
                             [&](uint64_t, uint64_t) {
                               begun.fetch_add(1);
                               throw std::bad_alloc();
                             }),
                 std::bad_alloc);
    EXPECT_GE(begun.load(), 1u);
    EXPECT_LE(begun.load(), threads);
  }
}

TEST(ParallelFor, DefaultThreadCountIsWithinItsBounds) {
  EXPECT_GE(defaultThreadCount(), 1u);
  EXPECT_LE(defaultThreadCount(), kMaxThreads);
}

}  // namespace
