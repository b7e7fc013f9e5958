#ifndef SECTORMAP_IMAGE_SAMPLE_ROWS_H_
#define SECTORMAP_IMAGE_SAMPLE_ROWS_H_

// How a picture reader hands what it decodes to whoever uses it, a row at
// a time, so that nothing holds the whole picture unless it asks to.
//
// A reader first calls `begin` with the picture's shape; the sink answers
// with the rows and columns it keeps (or refuses the picture, before the
// reader allocates anything for it). The reader then decodes the rows down
// to the last kept one (it may stop there: what follows, checksums too, is
// then left unread), and converts and delivers only the kept ones, each
// exactly once, in the file's order (a BMP's rows come bottom-up). A row
// holds one of three kinds of samples, and optionally a coverage per
// sample:
//
//   heights  16-bit heights, already scaled by scaledSample (PNG, PGM, RAW16)
//   values   doubles, fractions allowed: heights in the same units, or what
//            the user's rule makes heights of (the world heights of a float
//            format, as the file holds them); NaN is "no data": the vertex
//            is left as it is (TIFF, OpenEXR, PFM, R32)
//   bgr      blue, green, red bytes per pixel (BMP); the user decides what
//            a colour means (a gray level, a water pixel)
//   alpha    coverage 0 to alphaMax per pixel, or null for full coverage:
//            0 leaves the vertex as it is, alphaMax sets it, values between
//            blend (PNG's alpha channel)
//
// Nothing here knows of maps or grids; terrain/ maps the kept rows onto
// vertices.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/failure.h"

/// What a picture is, as its header says.
struct PictureShape {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t alphaMax = 0;  ///< the full-coverage alpha value; 0 when the picture has no alpha
  uint32_t sampleMax = 0;  ///< the largest value a height sample can take in the file (255 for 8 bits); 0: not told
  bool wideValues = false;  ///< values that a 32-bit float does not hold exactly (64-bit floats, 32-bit integers)
};

/// The rows [firstRow, endRow) and the columns [0, endColumn) a sink keeps.
struct KeptRows {
  uint32_t firstRow = 0;
  uint32_t endRow = 0;
  uint32_t endColumn = 0;
};

/// One decoded row; exactly one of heights, values and bgr is set, each
/// holding at least endColumn samples.
struct SampleRow {
  const uint16_t* heights = nullptr;
  const double* values = nullptr;
  const uint8_t* bgr = nullptr;
  const uint16_t* alpha = nullptr;
};

/// Where a reader delivers a picture.
struct RowSink {
  /// Told the shape before anything is allocated for the picture: the rows
  /// kept, or the failure that refuses it.
  std::function<Result<KeptRows>(const PictureShape& shape)> begin;
  /// Row `y` of the picture (firstRow <= y < endRow).
  std::function<void(uint32_t y, const SampleRow& row)> row;
};

/// The rows of a `shape` picture that lie in rows [y0, y0 + rows) and
/// columns [0, columns), clipped to the picture.
inline KeptRows keptWithin(const PictureShape& shape, uint64_t y0, uint64_t rows, uint64_t columns) {
  KeptRows k;
  const uint64_t end = y0 + rows < shape.height ? y0 + rows : shape.height;
  k.firstRow = static_cast<uint32_t>(y0 < end ? y0 : end);
  k.endRow = static_cast<uint32_t>(end);
  k.endColumn = static_cast<uint32_t>(columns < shape.width ? columns : shape.width);
  return k;
}

#endif  // SECTORMAP_IMAGE_SAMPLE_ROWS_H_
