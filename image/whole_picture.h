#ifndef SECTORMAP_IMAGE_WHOLE_PICTURE_H_
#define SECTORMAP_IMAGE_WHOLE_PICTURE_H_

// Sinks that keep every row and column of a picture: what the readers that
// return a whole image (the tools, the tests, the fuzz targets) go through.
// The imports keep only what lands on the map.

#include <functional>
#include <string>

#include "image/float_image.h"
#include "image/gray16_image.h"
#include "image/rgb_image.h"
#include "image/sample_rows.h"
#include "platform/failure.h"
#include "platform/input_file.h"

/// Keeps the heights of every pixel in `image` (alpha dropped); `image`
/// must outlive the sink. The samples are added as rows arrive, so memory
/// follows what the file really holds.
RowSink wholeGray16Sink(Gray16Image& image);

/// Keeps every pixel of a BMP in `image`, row 0 at the top; `image` must
/// outlive the sink.
RowSink wholeRgbSink(RgbImage& image);

/// Keeps `crop` of the values of a float picture in `image` (as floats, or
/// as doubles in wideSamples when the shape says a float does not hold
/// them), refusing a picture that would keep more than the crop allows
/// (checkKeptSamples) before anything is held; `image` must outlive the
/// sink.
RowSink wholeFloatSink(FloatImage& image, const FloatCrop& crop);

/// Reads a float picture into `image` through `readRows` and
/// wholeFloatSink(`crop`). On a failure the image is empty.
Status readWholeFloat(FloatImage& image, const FloatCrop& crop, const std::function<Status(const RowSink& sink)>& readRows);

/// A reader of a format's rows from an open file into a sink.
using RowReader = std::function<Status(InputFile& file, const RowSink& sink)>;

/// Reads the file `path` whole into `image` through `readRows`. On a
/// failure the image is empty, or untouched when the file could not be
/// opened.
Status readWholeFile(Gray16Image& image, const std::string& path, const RowReader& readRows);

/// readWholeFile for the pixels of a BMP.
Status readWholeFile(RgbImage& image, const std::string& path, const RowReader& readRows);

#endif  // SECTORMAP_IMAGE_WHOLE_PICTURE_H_
