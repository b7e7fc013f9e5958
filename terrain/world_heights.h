#ifndef SECTORMAP_TERRAIN_WORLD_HEIGHTS_H_
#define SECTORMAP_TERRAIN_WORLD_HEIGHTS_H_

// The ground heights in world units, as float files hold them: "/glw",
// "/elw" and "/heightscale".

#include <cstdint>
#include <string>

#include "map/terrain_map.h"
#include "platform/failure.h"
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

/// The world height of `height` under `scale`: height x scale / 65536, in
/// double, rounded once to float.
float worldHeightOf(uint16_t height, float scale);

/// The height nearest `world` x 65536 / `scale` (halves away from 0), as a
/// wider integer: below 0 or above 65535 when `world` lies outside what the
/// map holds. `world` must not be NaN.
int64_t heightOfWorld(float world, float scale);

/// Sets the ground heights of the vertices the world-height file `path`
/// covers on the target of `settings` (the region, or the grid; resampled
/// by its mode; the pixels of the picture land as for "/gl16"), keeping
/// their offsets, water and tiles, then rebuilds the ground normals (those
/// around the region alone when one is set). The format is told by the
/// content: TIFF and OpenEXR by their signatures, PFM by "Pf"; otherwise a
/// name ending in ".r32" gives R32, which must hold exactly the target's
/// vertices. A sample with no data (NaN, a GeoTIFF no-data value) leaves its
/// vertex as it was; a height outside 0 to 65535 is clamped. Fails when the
/// map has no world units or the file is refused (the map is then
/// unchanged). `warning` says how many samples were clamped, and how the
/// image's size differs from its target; else it is left empty.
/// `heightsSet` (when given) gets the number of vertices set.
Status importWorldHeights(TerrainMap& map, const std::string& path, std::string* warning = nullptr,
                          const ImportSettings& settings = {}, uint64_t* heightsSet = nullptr);

/// Writes the world height of every ground vertex of the region of
/// `settings` (the whole grid by default) as a 32-bit float, in the format
/// worldFormatForName gives for `path`. Fails when the map has no world
/// units, the name gives no format or the file cannot be written. What is
/// worth telling though no failure (a link replaced) goes to `warning`.
Status exportWorldHeights(const TerrainMap& map, const std::string& path, std::string* warning = nullptr,
                          const ImportSettings& settings = {});

/// Sets the header's heightScale from the text `scale` (a decimal number,
/// finite and above 0 as a float) and rebuilds the ground normals, which
/// depend on it; the integer heights stay. On a failure the map is
/// unchanged.
Status setHeightScale(TerrainMap& map, const std::string& scale);

#endif  // SECTORMAP_TERRAIN_WORLD_HEIGHTS_H_
