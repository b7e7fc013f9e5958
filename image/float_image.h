#ifndef SECTORMAP_IMAGE_FLOAT_IMAGE_H_
#define SECTORMAP_IMAGE_FLOAT_IMAGE_H_

// The picture of float samples that the world-height formats go through:
// what a reader keeps of a file, and what a writer writes.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/messages.h"

/// A picture of float samples, one per pixel, row 0 at the top. A NaN
/// sample has no data (a GeoTIFF no-data value is read as NaN). A reader
/// keeps only the top-left `keptWidth` x `keptHeight` pixels it was asked
/// for; `width` and `height` are the file's own. The samples are held as
/// 32-bit floats, or, for a file whose samples a float does not hold
/// exactly (64-bit floats, 32-bit integers), as doubles in `wideSamples`
/// instead: one of the two is empty. Writers write `samples`.
struct FloatImage {
  uint32_t width = 0;       ///< pixels across, as the file gives
  uint32_t height = 0;      ///< rows, as the file gives
  uint32_t keptWidth = 0;   ///< the columns held: min(width, FloatCrop::columns)
  uint32_t keptHeight = 0;  ///< the rows held: min(height, FloatCrop::rows)
  std::vector<float> samples;       ///< keptWidth * keptHeight: (x, y) is y * keptWidth + x
  std::vector<double> wideSamples;  ///< the same, for the samples a float does not hold
};

/// The samples `image` holds, of either width.
inline uint64_t heldSamples(const FloatImage& image) {
  return image.wideSamples.empty() ? image.samples.size() : image.wideSamples.size();
}

/// Sample `i` of `image` (y * keptWidth + x), exactly as the file gave it.
inline double sampleAt(const FloatImage& image, uint64_t i) {
  return image.wideSamples.empty() ? static_cast<double>(image.samples[i]) : image.wideSamples[i];
}

/// The part of a file a reader keeps: its top-left `columns` x `rows`
/// pixels. The rest is checked as it passes but never held.
struct FloatCrop {
  uint32_t columns = std::numeric_limits<uint32_t>::max();
  uint32_t rows = std::numeric_limits<uint32_t>::max();
  /// A picture that would keep more samples than this is refused before
  /// any is held (what a resampling import may take).
  uint64_t maxSamples = std::numeric_limits<uint64_t>::max();
};

/// Fails when a `width` x `height` picture would keep more samples under
/// `crop` than it allows: checked before a reader holds any.
inline Status checkKeptSamples(const FloatCrop& crop, uint32_t width, uint32_t height) {
  const uint64_t kept = uint64_t{width < crop.columns ? width : crop.columns} * (height < crop.rows ? height : crop.rows);
  if (kept <= crop.maxSamples) return {};
  return fail(FailureCode::kTooLarge, "the picture is " + decimal(width) + " x " + decimal(height) + " pixels (" +
                                          decimal(kept) + " samples), more than resampling takes for its target: at "
                                          "most " + decimal(crop.maxSamples) + " samples; scale it down first");
}

/// The sample that stands for no data.
constexpr float kNoData = std::numeric_limits<float>::quiet_NaN();

/// Sizes `image` for a `width` x `height` file of which `crop` is kept,
/// with no samples yet.
inline void startFloatImage(FloatImage& image, uint32_t width, uint32_t height, const FloatCrop& crop) {
  image = FloatImage{};
  image.width = width;
  image.height = height;
  image.keptWidth = width < crop.columns ? width : crop.columns;
  image.keptHeight = height < crop.rows ? height : crop.rows;
}

/// Fails unless `image` holds every one of its pixels: what every writer
/// checks first.
inline Status checkWholeImage(const FloatImage& image) {
  if (image.keptWidth == image.width && image.keptHeight == image.height &&
      image.samples.size() >= uint64_t{image.width} * image.height) {
    return {};
  }
  return fail(FailureCode::kRefused, "the image holds " + decimal(image.samples.size()) + " samples of its " +
                                         decimal(image.width) + " x " + decimal(image.height) +
                                         " pixels, not all of them");
}

/// The most bytes of decoded samples a file of `fileBytes` bytes may claim:
/// what the strongest compression of the formats read could give of it,
/// plus a floor for small files. A larger claim is refused before anything
/// of that size is allocated.
constexpr uint64_t kDecodedFloorBytes = uint64_t{64} << 20;
constexpr uint64_t kDecodedPerFileByte = 4096;
inline bool decodedSizeFits(uint64_t decodedBytes, uint64_t fileBytes) {
  const uint64_t limit = fileBytes > (uint64_t{1} << 48) ? UINT64_MAX : kDecodedFloorBytes + kDecodedPerFileByte * fileBytes;
  return decodedBytes <= limit;
}

/// The reason a claimed decoded size is refused, naming the format.
inline std::string decodedSizeReason(const char* format, uint32_t width, uint32_t height, uint64_t bytesPerSample,
                                     uint64_t fileBytes) {
  return std::string("the ") + format + " claims " + decimal(width) + " x " + decimal(height) + " samples (" +
         decimal(uint64_t{width} * height * bytesPerSample) + " bytes decoded) from a file of " + decimal(fileBytes) +
         " bytes, more than any compression gives";
}

#endif  // SECTORMAP_IMAGE_FLOAT_IMAGE_H_
