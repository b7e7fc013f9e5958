#include "platform/parallel_for.h"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/usable_cores.h"

unsigned defaultThreadCount() { return std::clamp(usableCores(), 1u, kMaxThreads); }

void parallelFor(uint64_t count, uint64_t chunk, unsigned threads,
                 const std::function<void(uint64_t begin, uint64_t end)>& work, const FirstFailure* stop) {
  if (count == 0) return;
  chunk = std::max<uint64_t>(chunk, 1);
  const uint64_t ranges = (count - 1) / chunk + 1;
  threads = static_cast<unsigned>(std::min<uint64_t>(std::clamp(threads, 1u, kMaxThreads), ranges));
  if (threads == 1) {
    work(0, count);
    return;
  }
  std::atomic<uint64_t> next{0};
  // The first exception of any thread ends the hand-out of ranges and is
  // thrown again on the caller's thread once every thread has stopped, so
  // that what the pass owns is released there (an exception that left a
  // thread would end the process).
  std::atomic<bool> thrown{false};
  std::exception_ptr firstException;
  std::mutex exceptionMutex;
  auto worker = [&] {
    try {
      for (;;) {
        const uint64_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
        if (begin >= count || thrown.load(std::memory_order_relaxed) ||
            (stop != nullptr && stop->pastFailure(begin)))
          return;
        work(begin, std::min(count - begin, chunk) + begin);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(exceptionMutex);
      if (!firstException) firstException = std::current_exception();
      thrown.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  try {
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(worker);
  } catch (const std::system_error&) {
    // Out of threads: those that started, and this one, do all the work.
  } catch (const std::bad_alloc&) {
    // No memory for another thread's state: likewise.
  }
  worker();
  for (std::thread& t : helpers) t.join();
  if (firstException) std::rethrow_exception(firstException);
}

void FirstFailure::record(uint64_t index, Failure failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= lowest_.load(std::memory_order_relaxed)) return;
  failure_ = std::move(failure);
  lowest_.store(index, std::memory_order_relaxed);
}
