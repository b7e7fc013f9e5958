#ifndef SECTORMAP_TOOLS_PNG_FILE_H_
#define SECTORMAP_TOOLS_PNG_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/rgb_image.h"

/// The CRC-32 of PNG chunks (and of zip and gzip), continued from `crc`.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

/// The Adler-32 checksum that ends a zlib stream, continued from `adler`.
uint32_t adler32(const uint8_t* data, size_t size, uint32_t adler = 1);

/// Most pixels of a picture encoded: far beyond any exported map, and small
/// enough that the uncompressed PNG fits comfortably in memory.
constexpr uint64_t kMaxPngPixels = uint64_t{1} << 28;

/// Encodes `image`, each pixel blown up to `scale` x `scale`, as an 8-bit PNG
/// into `out`: grayscale when every pixel is gray, with a palette when it
/// has at most 256 colours, else RGB. The pixel data is stored in
/// uncompressed deflate blocks, so no compression library is needed.
/// Returns false with a reason in `err`.
bool encodePng(const RgbImage& image, uint32_t scale, std::vector<uint8_t>* out, std::string* err);

/// Encodes as encodePng and writes the PNG to `path` through the safe
/// writer. Returns false with a reason in `err`.
bool writePng(const RgbImage& image, uint32_t scale, const std::string& path, std::string* err);

#endif  // SECTORMAP_TOOLS_PNG_FILE_H_
