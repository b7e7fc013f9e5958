#ifndef SECTORMAP_TESTING_ZERO_BOMBS_H_
#define SECTORMAP_TESTING_ZERO_BOMBS_H_

// Small files that decode to gigabytes of zeros, made without ever holding
// what they decode to: for the checks that an import costs what the map
// needs, not what a file claims.

#include <cstdint>
#include <string>
#include <vector>

/// A zlib stream of `count` zero bytes at about deflate's best ratio
/// (1:1030), made in a time and memory that do not follow `count`.
std::vector<uint8_t> zlibZeros(uint64_t count);

/// Writes through libtiff a `width` x `height` TIFF of 32-bit float zeros,
/// deflate compressed, in one strip, or in one tile of the picture's size
/// rounded up to 16 when `tiled`. False when libtiff refuses it.
bool writeZeroTiff(const std::string& path, uint32_t width, uint32_t height, bool tiled);

/// A grayscale PNG of `width` x `height` zeros of `depth` bits, interlaced
/// or not, in one IDAT chunk.
std::vector<uint8_t> zeroPng(uint32_t width, uint32_t height, int depth, bool interlaced = false);

#endif  // SECTORMAP_TESTING_ZERO_BOMBS_H_
