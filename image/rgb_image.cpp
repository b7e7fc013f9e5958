#include "image/rgb_image.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Bytes of a width x height picture. A product that does not fit in memory
// is an allocation failure, not a smaller buffer.
size_t pixelBytes(uint32_t width, uint32_t height) {
  uint64_t rowBytes = uint64_t{width} * 3;
  uint64_t total = 0;
  if (__builtin_mul_overflow(rowBytes, uint64_t{height}, &total) || total > SIZE_MAX) throw std::bad_alloc();
  return static_cast<size_t>(total);
}

}  // namespace

int resizeImage(RgbImage& image, uint32_t newWidth, uint32_t newHeight) {
  size_t bytes = pixelBytes(newWidth, newHeight);
  if (image.sized && newWidth == image.width) {
    // Same row length: the shared rows are already in place; the vector
    // zeroes any new ones.
    image.pixels.resize(bytes);
  } else {
    std::vector<uint8_t> fresh(bytes);
    if (image.sized) {
      uint32_t rows = std::min(image.height, newHeight);
      size_t keep = size_t{std::min(image.width, newWidth)} * 3;
      if (keep > 0) {
        for (uint32_t y = 0; y < rows; ++y) {
          std::memcpy(fresh.data() + uint64_t{y} * 3 * newWidth, image.row(y), keep);
        }
      }
    }
    image.pixels.swap(fresh);
  }
  image.width = newWidth;
  image.height = newHeight;
  image.sized = true;
  return 0;
}

void freeImage(RgbImage& image) {
  std::vector<uint8_t>().swap(image.pixels);
  image.width = 0;
  image.height = 0;
  image.sized = false;
}
