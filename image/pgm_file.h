#ifndef SECTORMAP_IMAGE_PGM_FILE_H_
#define SECTORMAP_IMAGE_PGM_FILE_H_

#include <cstdint>
#include <string>

#include "image/gray16_image.h"

/// Largest width or height read or written: no vertex coordinate goes beyond it.
constexpr uint32_t kMaxPgmSide = 2147483647;

/// Longest header read, comments included; the samples may start no later.
constexpr uint32_t kMaxPgmHeader = 65536;

/// Reads a binary PGM ("P5") into `image`. The header is "P5", width, height
/// and maxval, separated by white space and '#' comments, then exactly one
/// white-space character and the samples. Width and height must be 1 to
/// kMaxPgmSide and the samples they ask for must lie within the file; bytes
/// after them (further images) are ignored. Maxval 65535 gives big-endian
/// 16-bit samples; maxval 255 gives 8-bit samples, each widened to
/// value * 256 (the high byte, as a gray BMP carries it); every other maxval
/// is refused. Returns 0, or -1 with a reason in `err` (the image is then
/// empty, or untouched when the file could not be opened).
int readPgm(Gray16Image& image, const std::string& path, std::string* err);

/// Writes `image` as a binary PGM with maxval 65535 through the safe writer.
/// Returns 0, or -1 with a reason in `err` (an existing file stays intact).
int writePgm(const Gray16Image& image, const std::string& path, std::string* err);

#endif  // SECTORMAP_IMAGE_PGM_FILE_H_
