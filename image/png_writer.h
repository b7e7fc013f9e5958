#ifndef SECTORMAP_IMAGE_PNG_WRITER_H_
#define SECTORMAP_IMAGE_PNG_WRITER_H_

// The PNG writer: heightmaps and previews, their rows filtered and
// compressed in parallel into one zlib stream, written through libpng's
// chunk writer.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/gray16_image.h"
#include "platform/failure.h"
#include "platform/warnings.h"

/// Writes `image` as a 16-bit grayscale PNG, not interlaced, with
/// kHeightPngCompression, through the safe writer. On a failure an existing file stays
/// intact.
/// What is worth telling though no failure (a link replaced) goes to `warnings`.
Status writePng(const Gray16Image& image, const std::string& path, Warnings* warnings = nullptr);

/// The pixel layouts the writer stores.
enum class PngPixels : uint8_t {
  kGray8,     ///< one byte per pixel
  kGray16,    ///< two bytes per pixel, most significant first
  kPalette8,  ///< one palette index per pixel
  kRgb8,      ///< red, green, blue
};

/// The row filter applied before compression (the same for every row).
enum class PngFilter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

/// How the rows are compressed: a zlib level (0 to 9), a zlib strategy
/// (Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE) and the filter.
struct PngCompression {
  int level = 1;
  int strategy = 0;
  PngFilter filter = PngFilter::kSub;
};

/// What "/el16" writes with, as bench/png_bench.cpp picked it: level 1,
/// Z_RLE, the Up filter.
extern const PngCompression kHeightPngCompression;

/// A picture for the writer.
struct PngLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  PngPixels pixels = PngPixels::kGray16;
  std::vector<uint8_t> palette;  ///< red, green, blue per entry (kPalette8 only), 1 to 256 entries
};

/// Fills `row` with the bytes of picture row `y` as the PNG stores them. It
/// is called from several threads at once, for different rows.
using PngRowSource = std::function<void(uint32_t y, uint8_t* row)>;

/// The rows of `image` as a kGray16 PNG stores them; `image` must outlive
/// the source.
PngRowSource gray16Rows(const Gray16Image& image);

/// Writes a PNG of `layout` whose rows come from `rows`, through the safe
/// writer. Rows are filtered and compressed in parallel, in blocks that
/// join into one zlib stream. On a failure an existing file stays intact.
Status writePngRows(const PngLayout& layout, const PngRowSource& rows, const PngCompression& compression,
                    const std::string& path, Warnings* warnings = nullptr);

#endif  // SECTORMAP_IMAGE_PNG_WRITER_H_
