#ifndef SECTORMAP_TERRAIN_WATER_H_
#define SECTORMAP_TERRAIN_WATER_H_

// The water layer as a bitmap: "/gw", "/ew" and "/rw".

#include <cstdint>
#include <string>
#include <vector>

#include "map/terrain_map.h"
#include "platform/failure.h"
#include "platform/warnings.h"
#include "terrain/import_settings.h"

/// The water id that tile word `tile` of `block` holds as "/ew" counts it:
/// its waterIds word when the sector has water and the word is not negative
/// (0 to 32767); -1 for no water, as for every word from 0x8000 up.
inline int32_t shownWaterId(const SectorBlock& block, int32_t tile) {
  const int16_t id = block.waterIds[tile];
  return block.waterFlag != 0 && id >= 0 ? id : -1;
}

/// What one "/gw" did, for its warnings and for "/verbose".
struct WaterImportCounts {
  uint64_t waterPixels = 0;     ///< pure-blue pixels where the bitmap covers the map
  uint64_t nearBluePixels = 0;  ///< pixels that look blue but are not water (blue at least 4 x red and green)
  uint64_t waterVertices = 0;   ///< water vertices written
  uint64_t sectorsMarked = 0;   ///< sectors that got a water vertex (or a seam copy of one)
  uint64_t tilesStamped = 0;    ///< distinct tiles given the water id and tile code
};

/// Writes a water vertex for every pure-blue pixel of the bitmap `path` and
/// stamps the tiles under them with `waterId` and the tile code at
/// `tileCodeIndex`: what "/gw" performs. Fails when the bitmap is refused
/// (the map is then unchanged). A bitmap whose size differs from the
/// vertex grid still counts for the vertices it covers. `warnings` (when
/// given) gets a line each for what was likely not meant:
/// another size, no water pixel (and how many pixels were near-blue), an id
/// stored as another number or as "no water", a negative id or index taken
/// as 0, an index past the tile-code table. `counts`
/// (when given) gets what was written.
/// With `settings`, pixel (0, 0) lands on the region's first vertex, the
/// tiles are those of the vertices the pixels land on, and a resampled
/// picture is sampled by the nearest pixel (a water pixel is a colour test).
Status readWaterBitmap(TerrainMap& map, const std::string& path, int32_t waterId, int32_t tileCodeIndex,
                       Warnings* warnings = nullptr, const ImportSettings& settings = {},
                       WaterImportCounts* counts = nullptr);

/// readWaterBitmap as callers outside expect it: 0, or -1 with the reason in
/// `err`.
int importWater(TerrainMap& map, const std::string& path, int32_t waterId, int32_t tileCodeIndex,
                std::string* err, Warnings* warnings = nullptr, const ImportSettings& settings = {},
                WaterImportCounts* counts = nullptr);

/// Writes a bitmap of the gray ground with the water of `waterId` (every id
/// when negative) in pure blue: what "/ew" performs. Fails when the file
/// cannot be written or its name ends in another extension than .bmp (no
/// file is then made). What is worth telling though no failure (a link
/// replaced, no tile with the id) goes to `warnings`. With `settings`,
/// only the region's vertices are drawn.
Status writeWaterBitmap(const TerrainMap& map, const std::string& path, int32_t waterId,
                        Warnings* warnings = nullptr, const ImportSettings& settings = {});

/// writeWaterBitmap as callers outside expect it: 0 whatever became of it,
/// a failure's reason in `err`.
int exportWater(const TerrainMap& map, const std::string& path, int32_t waterId, std::string* err,
                Warnings* warnings = nullptr, const ImportSettings& settings = {});

/// How far above the ground a water surface stands before a height import
/// counts as having left it "far below": 4,096 height units, 1/16 of the
/// height range (16 gray levels of a "/gl" bitmap).
constexpr uint32_t kFarAboveGround = 4096;

/// The ground heights under the water of a map, kept before a height import
/// so that what the import did to its water can be told: for every sector
/// with water, the ground heights of its 32 x 32 cells (the last row and
/// column of a sector belong to its neighbour). A map without water keeps
/// nothing.
struct WaterGround {
  std::vector<uint64_t> blocks;  ///< the sectors with water
  std::vector<uint16_t> ground;  ///< 32 x 32 heights for each of them
};

/// The ground under the water of `map`, as it is now.
WaterGround waterGroundOf(const TerrainMap& map);

/// One warning line for each water id that a height import since `before`
/// left mostly (more than half of its vertices) under the ground or mostly
/// far above it, where it was not so before, and did that to some of its
/// vertices: the new ground now lies above the water's surface where it lay
/// at or below it, or it was lowered by more than 256 units and the surface
/// now stands more than kFarAboveGround above it where it did not before.
/// Told in `warnings` (when given).
void tellWaterLevels(const TerrainMap& map, const WaterGround& before, Warnings* warnings);

/// Clears the water flag of every sector; the water data stays in memory.
void removeWater(TerrainMap& map);

#endif  // SECTORMAP_TERRAIN_WATER_H_
