#ifndef SECTORMAP_IMAGE_WHOLE_PICTURE_H_
#define SECTORMAP_IMAGE_WHOLE_PICTURE_H_

// Sinks that keep every row and column of a picture: what the readers that
// return a whole image (the tools, the tests, the fuzz targets) go through.
// The imports keep only what lands on the map.

#include "image/gray16_image.h"
#include "image/rgb_image.h"
#include "image/sample_rows.h"

/// Keeps the heights of every pixel in `image` (alpha dropped); `image`
/// must outlive the sink. The samples are added as rows arrive, so memory
/// follows what the file really holds.
RowSink wholeGray16Sink(Gray16Image& image);

/// Keeps every pixel of a BMP in `image`, row 0 at the top; `image` must
/// outlive the sink.
RowSink wholeRgbSink(RgbImage& image);

#endif  // SECTORMAP_IMAGE_WHOLE_PICTURE_H_
