#ifndef SECTORMAP_IMAGE_GRAY16_IMAGE_H_
#define SECTORMAP_IMAGE_GRAY16_IMAGE_H_

// The 16-bit grayscale image that the exact height formats go through.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/messages.h"

/// A picture of 16-bit gray samples, one per pixel, row 0 at the top.
struct Gray16Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint16_t> samples;  ///< width * height, row by row: (x, y) is y * width + x
};

/// Fails unless `image` holds a sample for every pixel: what every writer
/// checks first.
inline Status checkSampleCount(const Gray16Image& image) {
  if (image.samples.size() >= uint64_t{image.width} * image.height) return {};
  return fail(FailureCode::kRefused, "the image holds " + decimal(image.samples.size()) + " samples, fewer than its " +
                                         decimal(image.width) + " x " + decimal(image.height) + " pixels need");
}

/// The height a file sample `value` of range 0 to `maxval` stands for, the
/// one rule of every height format: 16-bit samples (maxval 65535) as they
/// are; 8-bit samples (maxval 255) value * 256, the high byte as a gray BMP
/// carries it; any other maxval round(value * 65535 / maxval). `maxval` is 1
/// to 65535 and `value` at most `maxval`.
constexpr uint16_t scaledSample(uint32_t value, uint32_t maxval) {
  if (maxval == 65535) return static_cast<uint16_t>(value);
  if (maxval == 255) return static_cast<uint16_t>(value << 8);
  return static_cast<uint16_t>((uint64_t{value} * 65535 + maxval / 2) / maxval);
}

#endif  // SECTORMAP_IMAGE_GRAY16_IMAGE_H_
