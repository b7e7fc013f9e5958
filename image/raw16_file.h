#ifndef SECTORMAP_IMAGE_RAW16_FILE_H_
#define SECTORMAP_IMAGE_RAW16_FILE_H_

// RAW16 heightmaps: no header, 16-bit little-endian samples, row 0 first.

#include <cstdint>
#include <string>

#include "image/gray16_image.h"
#include "image/sample_rows.h"
#include "platform/input_file.h"
#include "platform/warnings.h"

/// Reads `width` x `height` RAW16 samples from `file` into `sink`, row by
/// row; sizes checked as readRaw16 checks them.
Status readRaw16Rows(InputFile& file, uint32_t width, uint32_t height, const RowSink& sink);

/// Reads a RAW16 file of `width` x `height` samples into `image`. A RAW16
/// file carries no size of its own, so it must be exactly 2 * width * height
/// bytes long; any other size is refused, naming both sizes and the grid.
/// On a failure the image is empty, or untouched when the file could not be
/// opened.
Status readRaw16(Gray16Image& image, const std::string& path, uint32_t width, uint32_t height);

/// Writes the samples of `image` as a RAW16 file through the safe writer.
/// On a failure an existing file stays intact.
/// What is worth telling though no failure (a link replaced) goes to `warnings`.
Status writeRaw16(const Gray16Image& image, const std::string& path, Warnings* warnings = nullptr);

#endif  // SECTORMAP_IMAGE_RAW16_FILE_H_
