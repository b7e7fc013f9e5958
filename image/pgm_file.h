#ifndef SECTORMAP_IMAGE_PGM_FILE_H_
#define SECTORMAP_IMAGE_PGM_FILE_H_

// PGM (netpbm grayscale) files read into and written from a Gray16Image.

#include <cstdint>
#include <string>

#include "image/gray16_image.h"
#include "image/sample_rows.h"
#include "platform/input_file.h"
#include "platform/warnings.h"

/// Largest width or height read or written: no vertex coordinate goes beyond it.
constexpr uint32_t kMaxPgmSide = 2147483647;

/// Longest header read, comments included; the samples may start no later.
constexpr uint32_t kMaxPgmHeader = 65536;

/// Reads a PGM from `file` (its next byte the magic's first) into `sink`,
/// row by row, as readPgm describes; a sample too long to hold is named by
/// its first digits and its length. What follows the raster, beyond a
/// little white space, is ignored and told in `warnings` (when given).
Status readPgmRows(InputFile& file, const RowSink& sink, Warnings* warnings);

/// Reads a PGM into `image`: binary ("P5") or plain text ("P2"). The header
/// is the magic, width, height and maxval, separated by white space and '#'
/// comments; a binary PGM has exactly one white-space character after it,
/// then the samples (one byte each up to maxval 255, else two, most
/// significant first); a plain PGM has decimal samples separated by white
/// space and comments. Width and height must be 1 to kMaxPgmSide, maxval 1
/// to 65535, no sample above the maxval, and the samples must lie within the
/// file; what follows them (further images) is ignored. The samples become
/// heights by scaledSample. On a failure the image is empty, or untouched
/// when the file could not be opened.
Status readPgm(Gray16Image& image, const std::string& path);

/// Writes `image` as a binary PGM with maxval 65535 through the safe writer.
/// On a failure an existing file stays intact.
/// What is worth telling though no failure (a link replaced) goes to `warnings`.
Status writePgm(const Gray16Image& image, const std::string& path, Warnings* warnings = nullptr);

#endif  // SECTORMAP_IMAGE_PGM_FILE_H_
