#ifndef SECTORMAP_IMAGE_GRAY16_IMAGE_H_
#define SECTORMAP_IMAGE_GRAY16_IMAGE_H_

#include <cstdint>
#include <vector>

/// A picture of 16-bit gray samples, one per pixel, row 0 at the top.
struct Gray16Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint16_t> samples;  ///< width * height, row by row: (x, y) is y * width + x
};

#endif  // SECTORMAP_IMAGE_GRAY16_IMAGE_H_
