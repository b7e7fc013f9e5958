#ifndef SECTORMAP_TERRAIN_GROUND_HEIGHTMAP16_H_
#define SECTORMAP_TERRAIN_GROUND_HEIGHTMAP16_H_

// The ground heights exactly, 16 bits a vertex: "/gl16" and "/el16".

#include <cstdint>
#include <string>

#include "map/terrain_map.h"
#include "platform/failure.h"
#include "platform/warnings.h"
#include "terrain/import_settings.h"

/// The height formats of "/gl16" and "/el16".
enum class HeightFormat { kPgm, kPng, kRaw16 };

/// The format "/el16" writes to `path`, by its name (in any letter case):
/// ".pgm" and a name without an extension PGM, ".png" PNG, ".r16" and
/// ".raw" RAW16. Fails for any other extension, naming those it writes.
Result<HeightFormat> heightFormatForName(const std::string& path);

/// Sets the ground heights of the vertices the height image `path` covers
/// on the target of `settings` (the region, or the grid), heights only:
/// offsets, water and tiles stay. Then rebuilds the ground normals (those
/// around the region alone when one is set). The file is opened once, and
/// may be a pipe. A name ending in ".r16" or ".raw" gives RAW16, which must
/// hold exactly the target's vertices, whatever its first bytes; otherwise
/// the content tells: the PNG signature gives PNG, "P5" or "P2" PGM.
/// Samples become heights by scaledSample; a PNG's alpha blends. What
/// "/gl16" performs. Fails when the file is refused (the map is then
/// unchanged). An image whose size differs from the target (without
/// resampling) still sets the vertices it covers; `warnings` (when given)
/// then says so, and tells of data after a PGM's raster. `heightsSet` (when
/// given) gets the number of vertices set.
Status readGround16(TerrainMap& map, const std::string& path, Warnings* warnings = nullptr,
                    const ImportSettings& settings = {}, uint64_t* heightsSet = nullptr);

/// Writes the ground heights of the region of `settings` (the whole grid by
/// default), exactly, one 16-bit sample per vertex, in the format
/// heightFormatForName gives for `path`: what "/el16" performs. Fails when
/// the file cannot be written or its extension is refused (no file is then
/// made). What is worth telling though no failure (a link replaced) goes to
/// `warnings`.
Status writeGround16(const TerrainMap& map, const std::string& path, Warnings* warnings = nullptr,
                     const ImportSettings& settings = {});

#endif  // SECTORMAP_TERRAIN_GROUND_HEIGHTMAP16_H_
