#ifndef SECTORMAP_IMAGE_PNG_FILE_H_
#define SECTORMAP_IMAGE_PNG_FILE_H_

// Grayscale PNG files read through libpng (the writer is image/png_writer.h).

#include <cstdint>
#include <string>

#include "image/gray16_image.h"
#include "image/sample_rows.h"
#include "platform/input_file.h"

/// Largest width or height read: the vertex grid of the widest map.
constexpr uint32_t kMaxPngSide = 2147483647;

/// Largest ancillary chunk libpng may allocate while reading; none of them
/// carries heights, so nothing needs more.
constexpr uint32_t kMaxPngChunkBytes = 1u << 20;

/// Longest row, in bytes, that is decoded: libpng holds two of them.
constexpr uint64_t kMaxPngRowBytes = uint64_t{1} << 26;

/// An interlaced picture is decoded whole before its rows are: at most
/// this many times the bytes of the rows used (and a floor besides).
constexpr uint64_t kMaxInterlacedFactor = 64;
constexpr uint64_t kInterlacedFloorBytes = uint64_t{64} << 20;

/// Reads a grayscale PNG from `file` (its next byte the signature's first)
/// into `sink`, row by row, reading nothing after IEND: gray of 1, 2, 4, 8
/// or 16 bits, with or without alpha (delivered as coverage, alphaMax 255 or
/// 65535), interlaced or not (then only the kept rows are held until the
/// last pass). A regular file whose IDAT chunks are too small for the rows
/// the header announces is refused before decoding. Refusals as readPng's.
Status readPngRows(InputFile& file, const RowSink& sink);

/// Reads a grayscale PNG into `image`: gray of 1, 2, 4, 8 or 16 bits, with
/// or without alpha (ignored), interlaced or not. Samples become heights by
/// scaledSample with maxval 2^depth - 1, without any gamma, colour-space or
/// other transform. RGB and palette images are refused (heights must be
/// grayscale), so are CRC errors, truncation and bad chunks, with libpng's
/// reason. On a failure the image is empty, or untouched when the file
/// could not be opened.
Status readPng(Gray16Image& image, const std::string& path);

#endif  // SECTORMAP_IMAGE_PNG_FILE_H_
