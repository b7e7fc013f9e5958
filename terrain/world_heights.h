#ifndef SECTORMAP_TERRAIN_WORLD_HEIGHTS_H_
#define SECTORMAP_TERRAIN_WORLD_HEIGHTS_H_

// The ground heights in world units, as float files hold them: "/glw",
// "/elw" and "/heightscale".

#include <cstdint>
#include <limits>
#include <string>

#include "map/terrain_map.h"
#include "platform/failure.h"
#include "platform/warnings.h"
#include "terrain/import_settings.h"

/// The world-height formats of "/glw" and "/elw".
enum class WorldFormat { kTiff, kExr, kPfm, kRaw32 };

/// The format "/elw" writes to `path`, by its name (in any letter case):
/// ".tif" and ".tiff" TIFF, ".exr" OpenEXR, ".pfm" PFM, ".r32" R32, and PFM
/// for a name without an extension. Fails for any other extension, naming
/// those it writes.
Result<WorldFormat> worldFormatForName(const std::string& path);

/// True when `scale` gives the map world units: a finite number above 0.
bool hasWorldUnits(float scale);

/// The rule from a world height to a height: `world` x 65536 / `scale`, in
/// double, unrounded (NaN stays NaN). Every import of world heights goes
/// through it; the height is this rounded to nearest, then clamped.
double heightUnitsOfWorld(double world, double scale);

/// The height nearest heightUnitsOfWorld(`world`, `scale`) (halves away
/// from 0), as a wider integer: below 0 or above 65535 when `world` lies
/// outside what the map holds. `world` must not be NaN.
int64_t heightOfWorld(double world, float scale);

/// Sets the ground heights of the vertices the world-height file `path`
/// covers on the target of `settings` (the region, or the grid; resampled
/// by its mode from the world heights as the file holds them, the rule
/// applied to each interpolated value; the pixels of the picture land as
/// for "/gl16"), keeping
/// their offsets, water and tiles, then rebuilds the ground normals (those
/// around the region alone when one is set). The format is told by the
/// content: TIFF and OpenEXR by their signatures, PFM by "Pf"; otherwise a
/// name ending in ".r32" gives R32, which must hold exactly the target's
/// vertices. A sample with no data (NaN, a GeoTIFF no-data value) leaves its
/// vertex as it was; a height outside 0 to 65535 is clamped. Fails when the
/// map has no world units or the file is refused (the map is then
/// unchanged). `warnings` gets how many vertices were clamped, how the
/// image's size differs from its target, and what follows a PFM's samples.
///
/// The file's values are taken in the units of `settings`: (value - base)
/// / spacing is the world height. "/spacing auto" takes the spacing from
/// the GeoTIFF's geotransform (refused without a metric, north-up one with
/// square steps); a given spacing that is not the GeoTIFF's is warned of.
/// "/nodata fill" fills the holes first (fillNoData), and says how many
/// vertices it filled; "/heightscale fit" sets the heightScale that holds
/// the highest value above the base before the heights are taken.
/// `outcome` (when given) gets what the settings after the import take
/// from it.
struct WorldImportOutcome {
  uint64_t heightsSet = 0;   ///< the vertices set
  bool spacingTaken = false;  ///< "/spacing auto" took `spacing`
  double spacing = 1.0;
  bool scaleFitted = false;   ///< "/heightscale fit" set the heightScale
  bool placed = false;        ///< the import covered the whole grid: `placement` is where the map now lies
  MapPlacement placement{};
};
Status importWorldHeights(TerrainMap& map, const std::string& path, Warnings* warnings = nullptr,
                          const ImportSettings& settings = {}, WorldImportOutcome* outcome = nullptr);

/// Writes the world height of every ground vertex of the region of
/// `settings` (the whole grid by default) as a 32-bit float, in the format
/// worldFormatForName gives for `path`, times the spacing plus the base of
/// `settings` (fileValueOf). A TIFF carries a north-up geotransform
/// (exportGeoReference): pixels of the spacing, row 0 at the north. Fails when the map has no world
/// units, the name gives no format or the file cannot be written. What is
/// worth telling though no failure (a link replaced) goes to `warnings`.
Status exportWorldHeights(const TerrainMap& map, const std::string& path, Warnings* warnings = nullptr,
                          const ImportSettings& settings = {});

/// The smallest heightScale "/heightscale" sets: the smallest normal float.
/// Below it the world heights of a map lose the precision that gives every
/// height back.
constexpr float kSmallestHeightScale = std::numeric_limits<float>::min();

/// Sets the header's heightScale from the text `scale` (a decimal number
/// that is, as a float, finite and at least kSmallestHeightScale) and
/// rebuilds the ground normals, which depend on it; the integer heights
/// stay. On a failure the map is unchanged.
Status setHeightScale(TerrainMap& map, const std::string& scale);

#endif  // SECTORMAP_TERRAIN_WORLD_HEIGHTS_H_
