#ifndef SECTORMAP_TERRAIN_WORLD_UNITS_H_
#define SECTORMAP_TERRAIN_WORLD_UNITS_H_

// How a file's values meet the map's world heights: a file value v is the
// world height (v - base) / spacing, in units of the grid spacing; the
// spacing from a GeoTIFF's geotransform ("/spacing auto"), the heightScale
// that fits a file ("/heightscale fit"), and where an export lies.

#include <cstdint>
#include <string>

#include "image/geotiff.h"
#include "map/terrain_map.h"
#include "platform/failure.h"
#include "terrain/import_settings.h"

/// The text "/spacing" takes: a finite number above 0, or "auto". Fails
/// naming what it takes; `settings` is then unchanged.
Status setSpacing(ImportSettings* settings, const std::string& text);

/// The text "/heightbase" takes: a finite number. Fails naming what it
/// takes; `settings` is then unchanged.
Status setHeightBase(ImportSettings* settings, const std::string& text);

/// The world height, in height units (x 65536 / `scale`), of the file value
/// `value` under the spacing and base of `settings`: the base subtracted
/// and the spacing divided out only where they are not 0 and 1, so that
/// without them the result is today's to the bit.
double heightUnitsOf(double value, const ImportSettings& settings, double scale);

/// The file value of `height` under `scale` and `settings`: the world
/// height (worldHeightOf) times the spacing plus the base, in double,
/// rounded once to float; the world height itself without them.
float fileValueOf(uint16_t height, float scale, const ImportSettings& settings);

/// The grid step a GeoTIFF of `width` x `height` pixels gives the vertices
/// of `target`: its pixel size times the ratio resampling applies along
/// each axis (corner to corner), or the pixel size when the picture is
/// taken as it is.
struct GeoStep {
  double x = 0, y = 0;
};
GeoStep geoStepOf(const GeoReference& geo, uint32_t width, uint32_t height, const VertexRect& target,
                  ResampleMode mode);

/// The spacing "/spacing auto" takes from the GeoTIFF `name`: fails, saying
/// why and what would do, when it has no geotransform, a rotated one, a
/// geographic CRS (the `gdalwarp -t_srs` line that makes it metric) or
/// steps that differ by more than 1 % between the axes.
Result<double> autoSpacing(const GeoReference& geo, const GeoStep& step, uint32_t width, uint32_t height,
                           const std::string& name);

/// The warning for a given spacing that differs by more than 1 % from the
/// GeoTIFF's step; empty when they agree or the file has no metric step.
std::string spacingMismatch(const GeoReference& geo, const GeoStep& step, double spacing, const std::string& name);

/// The smallest heightScale under which `highest` (a world height above
/// 0) is at most height 65535; fails when no float above 0 does (the value
/// is too small or too large).
Result<float> fittedHeightScale(double highest);

/// The georeferencing of an export of `rect` of `map`: north up, pixels of
/// the spacing in force, the origin at the map's lower-left corner (0, 0),
/// or where the GeoTIFF the map came from put it, with its CRS.
GeoReference exportGeoReference(const TerrainMap& map, const VertexRect& rect, const ImportSettings& settings);

/// "spacing 30, height base -50, heightScale 1300: a file value is base +
/// spacing x height x heightScale / 65536", for "/verbose".
std::string worldUnitsLine(const TerrainMap& map, const ImportSettings& settings);

#endif  // SECTORMAP_TERRAIN_WORLD_UNITS_H_
