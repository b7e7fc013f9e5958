#ifndef SECTORMAP_TESTING_PNG_FILES_H_
#define SECTORMAP_TESTING_PNG_FILES_H_

// PNG files made and taken apart by libpng's own row reader and writer, to
// check the tool's PNG code against something it does not share.

#include <cstddef>
#include <cstdint>
#include <vector>

/// A PNG to make: libpng's colour type (0 gray, 2 RGB, 3 palette, 4 gray and
/// alpha, 6 RGB and alpha), bit depth and interlacing, and its samples.
struct PngRecipe {
  uint32_t width = 1;
  uint32_t height = 1;
  int depth = 8;
  int colorType = 0;
  bool interlaced = false;
  std::vector<uint32_t> samples;  ///< every channel of every pixel, row by row
  std::vector<uint8_t> palette;   ///< red, green, blue per entry (colour type 3)
  bool colourChunks = false;      ///< with gAMA, cHRM, sBIT and tEXt chunks, as image editors write
};

/// The file libpng's writer makes of `recipe`; empty when libpng refuses it.
std::vector<uint8_t> libpngFile(const PngRecipe& recipe);

/// A PNG as libpng's reader sees it, without transforms: its header and
/// the bytes of every row (interlaced pictures put together).
struct DecodedPng {
  uint32_t width = 0;
  uint32_t height = 0;
  int depth = 0;
  int colorType = 0;
  bool interlaced = false;
  std::vector<uint8_t> palette;  ///< red, green, blue per entry
  size_t rowBytes = 0;
  std::vector<uint8_t> rows;
};

/// Decodes `file` with libpng. False when libpng refuses it.
bool decodeWithLibpng(const std::vector<uint8_t>& file, DecodedPng* out);

/// The samples of 16-bit gray rows: big-endian pairs as numbers.
std::vector<uint16_t> gray16Samples(const DecodedPng& png);

#endif  // SECTORMAP_TESTING_PNG_FILES_H_
