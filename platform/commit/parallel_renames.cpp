#include "platform/commit/parallel_renames.h"

#include "platform/parallel_for.h"

namespace {

// Files a renaming thread takes at a time.
constexpr uint64_t kRenamesPerTask = 16;

}  // namespace

Status putAllInPlace(uint64_t count, const std::function<Status(uint64_t index)>& put, uint64_t* failed) {
  if (count == 0) return {};
  const uint64_t last = count - 1;
  // The threads wait for the disk, not for processors.
  const unsigned threads = count > kFewFiles ? kMaxThreads : 1;
  FirstFailure failure;
  parallelFor(last, kRenamesPerTask, threads, [&](uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end && !failure.pastFailure(i); ++i) {
      Status step = put(i);
      if (!step.ok()) {
        failure.record(i, step.failure());
        return;
      }
    }
  }, &failure);
  if (failure.failed()) {
    *failed = failure.index();
    return failure.failure();
  }
  Status step = put(last);
  if (!step.ok()) *failed = last;
  return step;
}
