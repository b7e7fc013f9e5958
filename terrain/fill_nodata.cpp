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

// Each sample that was filled (a distance above it not 0, and no longer
// NaN) becomes the mean of the samples with data in the 3 x 3 around it,
// `times` over; samples that had data stay. One plane of the picture's
// size holds a pass's results, rows on every core.
template <typename T>
void smoothFilled(T* samples, uint32_t width, uint32_t height, const std::vector<uint8_t>& up, uint32_t times) {
  std::vector<T> next(up.size());
  auto filledAt = [&](uint64_t i) { return up[i] != 0 && !std::isnan(samples[i]); };
  for (uint32_t t = 0; t < times; ++t) {
    parallelFor(height, 16, defaultThreadCount(), [&](uint64_t begin, uint64_t end) {
      for (uint64_t y = begin; y < end; ++y)
        for (uint32_t x = 0; x < width; ++x) {
          const uint64_t i = y * width + x;
          if (!filledAt(i)) continue;
          double sum = 0;
          int n = 0;
          for (int64_t yy = std::max<int64_t>(0, static_cast<int64_t>(y) - 1);
               yy <= std::min<int64_t>(int64_t{height} - 1, static_cast<int64_t>(y) + 1); ++yy)
            for (int64_t xx = std::max<int64_t>(0, int64_t{x} - 1); xx <= std::min<int64_t>(int64_t{width} - 1, int64_t{x} + 1);
                 ++xx) {
              const T v = samples[static_cast<uint64_t>(yy) * width + static_cast<uint64_t>(xx)];
              if (std::isnan(v)) continue;
              sum += v;
              ++n;
            }
          next[i] = static_cast<T>(sum / n);
        }
    });
    parallelFor(height, 64, defaultThreadCount(), [&](uint64_t begin, uint64_t end) {
      for (uint64_t i = begin * width; i < end * width; ++i)
        if (filledAt(i)) samples[i] = next[i];
    });
  }
}

template <typename T>
uint64_t fillSamples(T* samples, uint32_t width, uint32_t height, uint32_t maxDistance, uint32_t smoothing) {
  const uint64_t count = uint64_t{width} * height;
  if (count == 0 || std::none_of(samples, samples + count, [](T v) { return std::isnan(v); })) return 0;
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
        // Four quadrants, turned into each other by quarter turns, each
        // with one half-axis: right (dx > 0, dy >= 0), down (dx <= 0,
        // dy > 0), left (dx < 0, dy <= 0), up (dx >= 0, dy < 0), dy
        // counted down the rows. The nearest sample with data in each.
        int64_t best[4] = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
        T value[4] = {0, 0, 0, 0};
        auto offer = [&](int q, int64_t d2, uint64_t i) {
          if (d2 <= r2 && d2 < best[q]) {
            best[q] = d2;
            value[q] = samples[i];
          }
        };
        auto column = [&](int64_t dx) {
          const uint64_t i = y * width + static_cast<uint64_t>(int64_t{x} + dx);
          const uint8_t du = up[i], dd = down[i];
          if (du != kFar) {
            const int64_t d2 = dx * dx + int64_t{du} * du;
            const uint64_t at = i - uint64_t{du} * width;
            if (du == 0) offer(dx > 0 ? 0 : 2, d2, at);
            else offer(dx >= 0 ? 3 : 2, d2, at);
          }
          if (dd != kFar && dd != 0) offer(dx > 0 ? 0 : 1, dx * dx + int64_t{dd} * dd, i + uint64_t{dd} * width);
        };
        column(0);
        // Nothing nearer lies in a column farther than the bests it can
        // still better: left and down on the left, right and up on the right.
        for (int64_t k = 1; k <= reach && x >= k; ++k) {
          if (k * k > std::max(best[1], best[2])) break;
          column(-k);
        }
        for (int64_t k = 1; k <= reach && int64_t{x} + k < width; ++k) {
          if (k * k > std::max(best[0], best[3])) break;
          column(k);
        }
        double sum = 0, weights = 0;
        for (int q = 0; q < 4; ++q) {
          if (best[q] == INT64_MAX) continue;
          const double w = 1.0 / static_cast<double>(best[q]);
          sum += w * value[q];
          weights += w;
        }
        if (weights > 0) {
          samples[at] = static_cast<T>(sum / weights);
          ++done;
        }
      }
    }
    total += done;
  });
  if (smoothing > 0 && total.load() > 0) smoothFilled(samples, width, height, up, smoothing);
  return total.load();
}

}  // namespace

uint64_t fillNoData(float* samples, uint32_t width, uint32_t height, uint32_t maxDistance, uint32_t smoothing) {
  return fillSamples(samples, width, height, maxDistance, smoothing);
}

uint64_t fillNoData(double* samples, uint32_t width, uint32_t height, uint32_t maxDistance, uint32_t smoothing) {
  return fillSamples(samples, width, height, maxDistance, smoothing);
}
