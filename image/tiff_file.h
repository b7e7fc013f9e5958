#ifndef SECTORMAP_IMAGE_TIFF_FILE_H_
#define SECTORMAP_IMAGE_TIFF_FILE_H_

// TIFF world heights through libtiff: GeoTIFF elevation models and the
// float exports of terrain generators.

#include <cstdint>
#include <functional>
#include <string>

#include "image/float_image.h"
#include "image/geotiff.h"
#include "image/sample_rows.h"
#include "platform/warnings.h"

/// The bytes of decoded samples readTiffRows holds at most at a time, unless
/// two strips or rows of tiles a thread take more.
constexpr uint64_t kTiffWaveBytes = uint64_t{16} << 20;

/// Reads the first image of a TIFF as readTiff does, into `sink`: the kept
/// rows as values, top first (PictureShape::wideValues for the wide kinds),
/// decoded down to the last kept row on every core in waves of about
/// `waveBytes` of samples, each delivered before the next is decoded.
Status readTiffRows(const std::string& path, const RowSink& sink, uint64_t waveBytes = kTiffWaveBytes);

/// Reads the first image of a TIFF into `image`, keeping `crop` of it. It
/// must hold one sample per pixel: unsigned 8, 16 or 32 bits, signed 8, 16
/// or 32 bits, or a 32- or 64-bit float, in strips or tiles, with any
/// compression libtiff decodes; 32-bit integers and 64-bit floats are held
/// as doubles (FloatImage::wideSamples), the others as floats. A sample
/// equal to the GDAL no-data value (tag 42113), or a NaN, becomes kNoData.
/// A file that is not a regular file is refused (a TIFF is read out of
/// order), as is one claiming more samples than its bytes can give. On a
/// failure the image is empty.
Status readTiff(FloatImage& image, const std::string& path, const FloatCrop& crop = {});

/// Gives row `y` of an image being written: width samples into `row`. It is
/// called on several threads at once, each row once.
using FloatRowSource = std::function<void(uint64_t y, float* row)>;

/// Writes a `width` x `height` TIFF whose rows `rowAt` gives, as writeTiff
/// does, without an image of the whole in memory. With `geo`, the file
/// carries its GeoTIFF tags (setGeoTiffTags).
Status writeTiffRows(uint32_t width, uint32_t height, const FloatRowSource& rowAt, const std::string& path,
                     Warnings* warnings = nullptr, const GeoReference* geo = nullptr);

/// Writes `image` as a TIFF of 32-bit float samples in deflate-compressed
/// strips with the floating-point predictor through the safe writer (a
/// BigTIFF when the samples pass 4 GiB).
/// On a failure an existing file stays intact.
/// What is worth telling though no failure (a link replaced) goes to `warnings`.
/// With `geo`, the file carries its GeoTIFF tags.
Status writeTiff(const FloatImage& image, const std::string& path, Warnings* warnings = nullptr,
                 const GeoReference* geo = nullptr);

#endif  // SECTORMAP_IMAGE_TIFF_FILE_H_
