#ifndef SECTORMAP_IMAGE_GEOTIFF_H_
#define SECTORMAP_IMAGE_GEOTIFF_H_

// Where a TIFF's pixels lie on the ground: the GeoTIFF tags (pixel scale,
// tie point or transformation, and the key directory with its parameters
// that names the coordinate reference system), read and written through
// libtiff. The key directory is taken apart here, every count and offset
// checked against the arrays it points into.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/failure.h"

struct tiff;

/// What a GeoTIFF says of its georeferencing. `pixelX` and `pixelY` are
/// the size of a pixel along the columns and down the rows (both above 0
/// for a north-up image); the origin is the outer corner of pixel (0, 0).
struct GeoReference {
  bool hasTransform = false;  ///< a geotransform was given
  bool rotated = false;       ///< the transformation turns or shears the grid
  double originX = 0, originY = 0;
  double pixelX = 0, pixelY = 0;
  /// The CRS as the file gives it, copied unchanged to an export (empty
  /// when the file has no key directory).
  std::vector<uint16_t> keys;
  std::vector<double> doubleParams;
  std::string asciiParams;
  uint16_t modelType = 0;      ///< GTModelTypeGeoKey: 1 projected, 2 geographic, 3 geocentric, 0 not given
  uint16_t geographicCode = 0; ///< GeographicTypeGeoKey (an EPSG code), 0 not given
  uint16_t projectedCode = 0;  ///< ProjectedCSTypeGeoKey (an EPSG code), 0 not given

  /// True when the CRS is geographic: coordinates in degrees.
  bool geographic() const { return modelType == 2 || (modelType == 0 && geographicCode != 0 && projectedCode == 0); }
};

/// The GeoTIFF key of the raster type (1: a pixel is an area, 2: a point).
constexpr uint16_t kRasterTypeKey = 1025;

/// Reads the georeferencing of the first image of the TIFF at `path`. A
/// file without GeoTIFF tags gives `hasTransform` false and no keys;
/// malformed tags (a count or offset outside what the file holds, a
/// scale that is not finite and above 0) fail, naming the tag.
Result<GeoReference> readGeoReference(const std::string& path);

/// Takes the key directory `keys` apart against its parameters: fails,
/// naming what is wrong, when a count or an offset reaches outside them.
/// `geo` gets the model type and the EPSG codes it names.
Status parseGeoKeys(const std::vector<uint16_t>& keys, const std::vector<double>& doubles,
                    const std::string& ascii, GeoReference* geo);

/// The key directory `keys` with the raster type set to a pixel that is an
/// area (added when it is missing); a directory of that one key when
/// `keys` is empty or does not hold the keys it counts.
std::vector<uint16_t> keysWithAreaPixels(const std::vector<uint16_t>& keys);

/// Sets the GeoTIFF tags of `geo` on a TIFF being written: a north-up
/// pixel scale and a tie point at pixel (0, 0), and the key directory (as
/// keysWithAreaPixels makes it) with its parameters.
void setGeoTiffTags(struct tiff* t, const GeoReference& geo);

#endif  // SECTORMAP_IMAGE_GEOTIFF_H_
