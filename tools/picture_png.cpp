#include "tools/picture_png.h"

#include <zlib.h>

#include <unordered_map>
#include <vector>

#include "image/png_writer.h"

namespace {

constexpr uint32_t kMaxScale = 64;

bool fail(std::string* err, const std::string& reason) {
  *err = reason;
  return false;
}

uint32_t rgbKey(const uint8_t* bgr) { return uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0]; }

}  // namespace

bool writePicturePng(const RgbImage& image, uint32_t scale, const std::string& path, std::string* err) {
  if (!image.sized) return fail(err, "the image holds no pixels");
  if (scale < 1 || scale > kMaxScale)
    return fail(err, "scale is " + std::to_string(scale) + ", must be 1 to " + std::to_string(kMaxScale));
  const uint64_t width = uint64_t{image.width} * scale;
  const uint64_t height = uint64_t{image.height} * scale;
  if (width == 0 || height == 0) return fail(err, "the image is empty; a PNG needs at least one pixel");
  if (width * height > kMaxPicturePixels) {
    return fail(err, "the picture would be " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels, more than the " + std::to_string(kMaxPicturePixels) + " written");
  }
  const uint64_t pixelCount = uint64_t{image.width} * image.height;
  if (image.pixels.size() / 3 < pixelCount) return fail(err, "the image buffer is shorter than its size");

  // The smallest pixel format that shows every colour exactly.
  bool gray = true;
  std::unordered_map<uint32_t, uint8_t> index;
  PngLayout layout{static_cast<uint32_t>(width), static_cast<uint32_t>(height), PngPixels::kRgb8, {}};
  for (uint64_t i = 0; i < pixelCount; ++i) {
    const uint8_t* p = image.pixels.data() + 3 * i;
    if (p[0] != p[1] || p[1] != p[2]) gray = false;
    if (index.size() <= 256 && index.find(rgbKey(p)) == index.end()) {
      if (index.size() < 256) layout.palette.insert(layout.palette.end(), {p[2], p[1], p[0]});
      index.emplace(rgbKey(p), static_cast<uint8_t>(index.size()));
    }
  }
  layout.pixels = gray ? PngPixels::kGray8 : index.size() <= 256 ? PngPixels::kPalette8 : PngPixels::kRgb8;
  if (layout.pixels != PngPixels::kPalette8) layout.palette.clear();

  // Rows are made on several threads at once: the colour index is only read.
  const PngPixels pixels = layout.pixels;
  auto rows = [&](uint32_t y, uint8_t* q) {
    const uint8_t* p = image.row(y / scale);
    for (uint32_t x = 0; x < image.width; ++x, p += 3) {
      for (uint32_t k = 0; k < scale; ++k) {
        if (pixels == PngPixels::kGray8) {
          *q++ = p[0];
        } else if (pixels == PngPixels::kPalette8) {
          *q++ = index.at(rgbKey(p));
        } else {
          *q++ = p[2];
          *q++ = p[1];
          *q++ = p[0];
        }
      }
    }
  };
  // Small pictures, kept small: the best compression, no filter for a palette.
  const PngCompression best{9, Z_DEFAULT_STRATEGY, pixels == PngPixels::kPalette8 ? PngFilter::kNone : PngFilter::kPaeth};
  return writePngRows(layout, rows, best, path, err) == 0;
}
