#ifndef SECTORMAP_TERRAIN_IMPORT_SETTINGS_H_
#define SECTORMAP_TERRAIN_IMPORT_SETTINGS_H_

// The settings that change how the imports and exports after them work:
// "/region", "/resample", the world units ("/spacing", "/heightbase",
// "/heightscale fit", "/nodata") and the look of "/preview" ("/exaggeration",
// "/seams"). Their defaults are the behaviour without them.

#include <cstdint>
#include <string>

#include "image/geotiff.h"
#include "map/terrain_map.h"
#include "platform/failure.h"

/// A rectangle of vertex columns and rows as "/region" gives it: a width or
/// height of 0 reaches to the grid's edge; all 0 is the whole map.
struct GridRegion {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  /// True for "/region 0 0 0 0", the default: the whole map.
  bool whole() const { return x == 0 && y == 0 && width == 0 && height == 0; }
};

/// How "/resample" fits a picture of another size to its target.
enum class ResampleMode {
  kOff,      ///< pixel (i, j) is vertex (x + i, y + j); what does not fit is cropped (the default)
  kNearest,  ///< the nearest pixel, corner to corner
  kLinear,   ///< bilinear, corner to corner
  kCubic,    ///< Catmull-Rom, corner to corner
};

/// What "/nodata" makes of a sample without data.
enum class NoDataMode {
  kKeep,  ///< its vertex keeps its height (the default)
  kFill,  ///< filled from the rim of its hole (fillNoData)
};

/// Where the map's vertices lie in a CRS: the centre of vertex (0, 0),
/// and the CRS, when the whole map came from a GeoTIFF this run.
struct MapPlacement {
  bool fromFile = false;
  double x0 = 0, y0 = 0;
  GeoReference crs{};  ///< its keys and parameters
};

/// The settings in force for a switch.
struct ImportSettings {
  GridRegion region;
  ResampleMode resample = ResampleMode::kOff;
  /// "/spacing": file units (metres for an elevation model) a grid step.
  /// "/glw" divides a file's values by it, "/elw" multiplies.
  double spacing = 1.0;
  bool spacingAuto = false;   ///< "/spacing auto": the next GeoTIFF gives it
  bool spacingGiven = false;  ///< "/spacing" was given (then told by "/info")
  /// "/heightbase": the file value stored as height 0.
  double heightBase = 0.0;
  bool heightBaseGiven = false;
  bool fitHeightScale = false;  ///< "/heightscale fit": the next "/glw" sets it
  NoDataMode noData = NoDataMode::kKeep;
  MapPlacement placement{};
  /// "/exaggeration": the heights of "/preview" times this.
  double exaggeration = 1.0;
  bool seams = true;  ///< "/seams": "/preview" darkens the sector seams
  /// The format a "FORMAT:" prefix of the file argument names, in small
  /// letters ("png", "r16"), or empty: the file's name and content tell.
  /// It decides instead of the name's extension; an import's content must
  /// be that format.
  std::string format{};
};

/// The name whose extension decides the format of the file `path`: the
/// path itself, or, when a prefix named the format, a name ending in its
/// extension.
std::string formatNameOf(const std::string& path, const ImportSettings& settings);

/// Why a file whose content is `found` ("PNG") cannot be read as the
/// format a prefix named, or "" when it agrees (or no prefix named one).
std::string prefixMismatch(const ImportSettings& settings, const char* found);

/// Vertices x to x + width - 1 of rows y to y + height - 1, inside the grid.
struct VertexRect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

/// The rectangle `region` stands for on the grid of `map`, clipped to it.
/// Fails when it starts outside the grid (the grid's size in the reason).
Result<VertexRect> regionRect(const TerrainMap& map, const GridRegion& region);

/// What an export writes: the format its file's name calls for, and the
/// vertices of its region.
template <typename Format>
struct ExportTarget {
  Format format;
  VertexRect rect;
};

/// The target of an export of `map`: `named`, the format of the file's
/// name (a name the export does not write is refused before anything
/// else), then the rectangle of the region of `settings`.
template <typename Format>
Result<ExportTarget<Format>> exportTarget(const TerrainMap& map, const Result<Format>& named,
                                          const ImportSettings& settings) {
  if (!named.ok()) return named.failure();
  const Result<VertexRect> region = regionRect(map, settings.region);
  if (!region.ok()) return region.failure();
  return ExportTarget<Format>{named.value(), region.value()};
}

/// The mode named `name` ("off", "nearest", "linear", "cubic"). Returns
/// false for any other name.
bool parseResampleMode(const std::string& name, ResampleMode* mode);

#endif  // SECTORMAP_TERRAIN_IMPORT_SETTINGS_H_
