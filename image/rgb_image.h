#ifndef SECTORMAP_IMAGE_RGB_IMAGE_H_
#define SECTORMAP_IMAGE_RGB_IMAGE_H_

// The 24-bit RGB image that bitmaps are read into and drawn in.

#include <cstdint>
#include <vector>

/// A picture of 24-bit pixels, blue, green, red per pixel, row 0 at the top.
/// The rows lie in one contiguous buffer of height * 3 * width bytes.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  bool sized = false;  ///< true once read or resized (also with 0 rows)
  std::vector<uint8_t> pixels;

  /// The 3 * width bytes of row `y` (y < height).
  uint8_t* row(uint32_t y) { return pixels.data() + uint64_t{y} * 3 * width; }
  const uint8_t* row(uint32_t y) const { return pixels.data() + uint64_t{y} * 3 * width; }
};

/// Resizes to `newWidth` x `newHeight`, keeping the pixels that both sizes
/// share; new pixels are zero. Returns 0.
int resizeImage(RgbImage& image, uint32_t newWidth, uint32_t newHeight);

/// Empties the image: no pixels, width and height 0, not sized.
void freeImage(RgbImage& image);

#endif  // SECTORMAP_IMAGE_RGB_IMAGE_H_
