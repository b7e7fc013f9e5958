#ifndef SECTORMAP_IMAGE_RAW32_FILE_H_
#define SECTORMAP_IMAGE_RAW32_FILE_H_

// R32 world heights: no header, 32-bit little-endian floats, row 0 first.

#include <cstdint>
#include <string>

#include "image/float_image.h"
#include "image/sample_rows.h"
#include "platform/input_file.h"
#include "platform/warnings.h"

/// Reads `width` x `height` R32 samples from `file` into `sink`, row by
/// row, as values; sizes checked as readRaw32 checks them.
Status readRaw32Rows(InputFile& file, uint32_t width, uint32_t height, const RowSink& sink);

/// Reads an R32 file of `width` x `height` samples into `image`. An R32
/// file carries no size of its own, so it must be exactly 4 * width * height
/// bytes long; any other size is refused, naming both sizes and the grid.
/// On a failure the image is empty.
Status readRaw32(FloatImage& image, const std::string& path, uint32_t width, uint32_t height);

/// Writes the samples of `image` as an R32 file through the safe writer.
/// On a failure an existing file stays intact.
/// What is worth telling though no failure (a link replaced) goes to `warnings`.
Status writeRaw32(const FloatImage& image, const std::string& path, Warnings* warnings = nullptr);

#endif  // SECTORMAP_IMAGE_RAW32_FILE_H_
