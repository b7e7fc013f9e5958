/*
 * Turns a BGR image into an enlarged 8-bit PNG. The image and scale are checked first, then one
 * pass over the pixels picks the pixel layout and collects the palette. A fill callback expands
 * one output row at a time from the source, so the enlarged picture is never held whole, and
 * writeRows feeds those rows to libpng. The output goes to a staged file that is committed only
 * once the PNG is complete.
 */
#include "tools/picture_png.h"

#include <png.h>
#include <zlib.h>

#include <unordered_map>
#include <vector>

#include "image/png_guard.h"
#include "platform/commit/staged_file.h"

namespace {

constexpr uint32_t kMaxScale = 64;

// Packs a pixel stored blue, green, red into one 0xRRGGBB number: bytes 10, 20, 30 (hex) give
// 0x302010.
uint32_t rgbKey(const uint8_t* bgr) { return uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0]; }

// The pixel layouts a picture is written in.
enum class Pixels : uint8_t { kGray8, kPalette8, kRgb8 };

// Writes the rows that `fill` makes (`rowBytes` each) through libpng's own
// writer, one at a time, at its best compression: a small picture, kept small.
template <typename Fill>
Status writeRows(uint32_t width, uint32_t height, Pixels pixels, const std::vector<png_color>& palette, size_t rowBytes,
                 const Fill& fill, const std::string& path) {
  PngMessage message;
  PngStructs<PngDirection::kWrite> s(&message);
  if (s.info == nullptr) return fail(FailureCode::kOutOfMemory, "libpng cannot start a write (out of memory)");
  StagedFile file;
  if (const Status created = file.create(path); !created.ok()) return fail(FailureCode::kCannotWrite, "cannot create: " + created.reason());
  FileSink sink{&file, "", false};
  // The row buffer and the sink live outside the guarded lambda, which a libpng error can leave
  // midway.
  std::vector<uint8_t> row(rowBytes);
  const int colorType = pixels == Pixels::kPalette8 ? PNG_COLOR_TYPE_PALETTE
                        : pixels == Pixels::kRgb8   ? PNG_COLOR_TYPE_RGB
                                                    : PNG_COLOR_TYPE_GRAY;
  if (!guarded(s.png, [&] {
        png_set_write_fn(s.png, &sink, writeToFile, flushNothing);
        png_set_compression_level(s.png, Z_BEST_COMPRESSION);
        // Palette indices are labels, not magnitudes, so differences between neighbours predict
        // little and the rows go unfiltered.
        png_set_filter(s.png, 0, pixels == Pixels::kPalette8 ? PNG_FILTER_NONE : PNG_FILTER_PAETH);
        png_set_IHDR(s.png, s.info, width, height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (pixels == Pixels::kPalette8) png_set_PLTE(s.png, s.info, palette.data(), static_cast<int>(palette.size()));
        png_write_info(s.png, s.info);
        for (uint32_t y = 0; y < height; ++y) {
          // fill must write exactly rowBytes bytes, since the same buffer is reused for each row
          // and libpng reads its full width.
          fill(y, row.data());
          png_write_row(s.png, row.data());
        }
        png_write_end(s.png, nullptr);
      })) {
    return fail(FailureCode::kCannotWrite,
                sink.failed ? "cannot write: " + sink.why : std::string("libpng: ") + message.text);
  }
  // Reached only after png_write_end succeeded; the failures above return without a commit.
  if (const Status committed = file.commit(); !committed.ok())
    return fail(FailureCode::kCannotWrite, file.failure(committed.reason()));
  return {};
}

}  // namespace

Status writePicturePng(const RgbImage& image, uint32_t scale, const std::string& path) {
  if (!image.sized) return fail(FailureCode::kRefused, "the image holds no pixels");
  if (scale < 1 || scale > kMaxScale)
    return fail(FailureCode::kRefused, "scale is " + std::to_string(scale) + ", must be 1 to " + std::to_string(kMaxScale));
  const uint64_t width = uint64_t{image.width} * scale;
  const uint64_t height = uint64_t{image.height} * scale;
  if (width == 0 || height == 0) return fail(FailureCode::kRefused, "the image is empty; a PNG needs at least one pixel");
  if (width * height > kMaxPicturePixels) {
    return fail(FailureCode::kRefused, "the picture would be " + std::to_string(width) + " x " +
                                           std::to_string(height) + " pixels, more than the " + std::to_string(kMaxPicturePixels) + " written");
  }
  const uint64_t pixelCount = uint64_t{image.width} * image.height;
  // Dividing the buffer size, rather than multiplying the pixel count by 3, keeps the comparison
  // free of overflow.
  if (image.pixels.size() / 3 < pixelCount) return fail(FailureCode::kRefused, "the image buffer is shorter than its size");

  // The smallest pixel format that shows every colour exactly.
  bool gray = true;
  std::unordered_map<uint32_t, uint8_t> index;
  std::vector<png_color> palette;
  for (uint64_t i = 0; i < pixelCount; ++i) {
    const uint8_t* p = image.pixels.data() + 3 * i;
    if (p[0] != p[1] || p[1] != p[2]) gray = false;
    // The index may grow to 257 entries and then stops: the 257th only records that a palette is
    // too small. Its value wraps to 0 but is not used, because kRgb8 is then chosen.
    if (index.size() <= 256 && index.find(rgbKey(p)) == index.end()) {
      if (index.size() < 256) palette.push_back(png_color{p[2], p[1], p[0]});
      // The size before insertion is the colour's place in palette: the first colour gets 0, the
      // second 1.
      index.emplace(rgbKey(p), static_cast<uint8_t>(index.size()));
    }
  }
  // Gray is tested first: it has at most 256 levels, and its samples need no palette in the file.
  const Pixels pixels = gray ? Pixels::kGray8 : index.size() <= 256 ? Pixels::kPalette8 : Pixels::kRgb8;

  // One byte a pixel for gray and palette, three for RGB: 10 pixels at scale 3 make 30 or 90
  // bytes.
  const size_t rowBytes = static_cast<size_t>(width) * (pixels == Pixels::kRgb8 ? 3 : 1);
  auto fill = [&](uint32_t y, uint8_t* q) {
    // Each source row serves scale output rows: at scale 3, y 0 to 2 read row 0 and y 3 reads row
    // 1.
    const uint8_t* p = image.row(y / scale);
    for (uint32_t x = 0; x < image.width; ++x, p += 3) {
      for (uint32_t k = 0; k < scale; ++k) {
        if (pixels == Pixels::kGray8) {
          *q++ = p[0];
        } else if (pixels == Pixels::kPalette8) {
          *q++ = index.at(rgbKey(p));
        } else {
          *q++ = p[2];
          *q++ = p[1];
          *q++ = p[0];
        }
      }
    }
  };
  return writeRows(static_cast<uint32_t>(width), static_cast<uint32_t>(height), pixels, palette, rowBytes, fill, path);
}
