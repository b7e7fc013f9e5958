#ifndef SECTORMAP_IMAGE_EXR_FILE_H_
#define SECTORMAP_IMAGE_EXR_FILE_H_

// OpenEXR world heights through the OpenEXR library.

#include <cstdint>
#include <string>

#include "image/float_image.h"
#include "image/sample_rows.h"
#include "platform/warnings.h"

/// Longest OpenEXR header read before the library is given the file.
constexpr uint32_t kMaxExrHeader = uint32_t{1} << 20;

/// Reads the heights of an OpenEXR file as readExr does, into `sink`: the
/// kept rows as values, top first, delivered as each scan-line chunk or
/// row of tiles is decoded, the decoding stopped after the last kept row.
Status readExrRows(const std::string& path, const RowSink& sink);

/// Reads the heights of a single-part OpenEXR file into `image`, keeping
/// `crop` of it: the channel "Y", else "R", else the only channel, of half
/// or float samples, in scan lines or tiles (level 0). Row 0 is the top of
/// the data window. A NaN sample has no data. A file that is not a regular
/// file, a deep or multi-part file, and one whose header claims more
/// samples or chunks than its bytes can give are refused. On a failure the
/// image is empty.
Status readExr(FloatImage& image, const std::string& path, const FloatCrop& crop = {});

/// Writes `image` as an OpenEXR file of one float channel "Y" in
/// zip-compressed scan lines through the safe writer. On a failure an
/// existing file stays intact. What is worth telling
/// though no failure (a link replaced) goes to `warnings`.
Status writeExr(const FloatImage& image, const std::string& path, Warnings* warnings = nullptr);

#endif  // SECTORMAP_IMAGE_EXR_FILE_H_
