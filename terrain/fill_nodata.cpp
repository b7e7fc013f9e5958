#include "terrain/fill_nodata.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "platform/parallel_for.h"

namespace {

// The distance, in rows, to the nearest sample with data at or above (or
// at or below) a sample in its column; kFar beyond the reach.
constexpr uint8_t kFar = 255;

}  // namespace

uint64_t fillNoData(float* samples, uint32_t width, uint32_t height, uint32_t maxDistance) {
  const uint64_t count = uint64_t{width} * height;
  if (count == 0 || std::none_of(samples, samples + count, [](float v) { return std::isnan(v); })) return 0;
  const uint32_t reach = std::min<uint32_t>(maxDistance, kFar - 1);
  // A byte a sample for each direction: the distances are at most the reach.
  std::vector<uint8_t> up(count), down(count);
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t d = kFar;
    for (uint32_t y = 0; y < height; ++y) {
      const uint64_t i = uint64_t{y} * width + x;
      d = !std::isnan(samples[i]) ? 0 : d >= reach ? kFar : d + 1;
      up[i] = static_cast<uint8_t>(d);
    }
    d = kFar;
    for (uint32_t y = height; y-- > 0;) {
      const uint64_t i = uint64_t{y} * width + x;
      d = !std::isnan(samples[i]) ? 0 : d >= reach ? kFar : d + 1;
      down[i] = static_cast<uint8_t>(d);
    }
  }
  const int64_t r2 = int64_t{reach} * reach;
  // Filled in place: a filled sample is never read again, since every
  // distance above points at a sample that had data.
  std::atomic<uint64_t> total{0};
  parallelFor(height, 16, defaultThreadCount(), [&](uint64_t begin, uint64_t end) {
    uint64_t done = 0;
    for (uint64_t y = begin; y < end; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint64_t at = y * width + x;
        if (!std::isnan(samples[at])) continue;
        // Quadrants: up-left, up-right, down-left, down-right (a column's
        // own belongs to the left).
        int64_t best[4] = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
        float value[4] = {0, 0, 0, 0};
        for (int side = 0; side < 2; ++side) {
          for (int64_t k = side == 0 ? 0 : 1; k <= reach; ++k) {
            const int64_t c = side == 0 ? int64_t{x} - k : int64_t{x} + k;
            if (c < 0 || c >= width) break;
            // Nothing nearer lies beyond a column farther than both bests.
            if (k * k > std::min<int64_t>(r2, std::max(best[side], best[2 + side]))) break;
            const uint64_t i = y * width + static_cast<uint64_t>(c);
            const uint8_t du = up[i], dd = down[i];
            if (du != kFar) {
              const int64_t d2 = k * k + int64_t{du} * du;
              if (d2 <= r2 && d2 < best[side]) {
                best[side] = d2;
                value[side] = samples[i - uint64_t{du} * width];
              }
            }
            if (dd != kFar) {
              const int64_t d2 = k * k + int64_t{dd} * dd;
              if (d2 <= r2 && d2 < best[2 + side]) {
                best[2 + side] = d2;
                value[2 + side] = samples[i + uint64_t{dd} * width];
              }
            }
          }
        }
        double sum = 0, weights = 0;
        for (int q = 0; q < 4; ++q) {
          if (best[q] == INT64_MAX) continue;
          const double w = 1.0 / static_cast<double>(best[q]);
          sum += w * value[q];
          weights += w;
        }
        if (weights > 0) {
          samples[at] = static_cast<float>(sum / weights);
          ++done;
        }
      }
    }
    total += done;
  });
  return total.load();
}
