#ifndef SECTORMAP_PLATFORM_COMMIT_PARALLEL_RENAMES_H_
#define SECTORMAP_PLATFORM_COMMIT_PARALLEL_RENAMES_H_

// How a commit's files are put in place, by the commit and by the recovery
// that finishes it.

#include <cstdint>
#include <functional>

#include "platform/failure.h"

/// Commits of at most this many files do everything one file at a time, in
/// order.
constexpr uint64_t kFewFiles = 256;

/// Puts files 0 .. count - 1 in place through `put`, the last (the header)
/// alone once all the others are, which go many at once where there are
/// more than kFewFiles: a rename over an old file waits inside it for the
/// disk to free the old blocks, and those waits overlap. The first failure
/// in index order, its index in `failed`; no file above it is begun after it.
Status putAllInPlace(uint64_t count, const std::function<Status(uint64_t index)>& put, uint64_t* failed);

#endif  // SECTORMAP_PLATFORM_COMMIT_PARALLEL_RENAMES_H_
