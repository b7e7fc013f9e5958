#ifndef SECTORMAP_TERRAIN_WATER_H_
#define SECTORMAP_TERRAIN_WATER_H_

// The water layer as a bitmap: "/gw", "/ew" and "/rw".

#include <cstdint>
#include <string>

#include "map/terrain_map.h"
#include "terrain/import_settings.h"

/// The water id that tile word `tile` of `block` holds as "/ew" counts it:
/// its waterIds word when the sector has water and the word is not negative
/// (0 to 32767); -1 for no water, as for every word from 0x8000 up.
inline int32_t shownWaterId(const SectorBlock& block, int32_t tile) {
  const int16_t id = block.waterIds[tile];
  return block.waterFlag != 0 && id >= 0 ? id : -1;
}

/// Writes a water vertex for every pure-blue pixel of the bitmap `path` and
/// stamps the tiles under them with `waterId` and the tile code at
/// `tileCodeIndex`. Returns 0, or -1 with a reason in `err` when the bitmap is
/// refused (the map is then unchanged). A bitmap whose size differs from the
/// vertex grid still counts for the vertices it covers; `warning` (when
/// given) then says so, else it is left empty.
/// With `settings`, pixel (0, 0) lands on the region's first vertex, the
/// tiles are those of the vertices the pixels land on, and a resampled
/// picture is sampled by the nearest pixel (a water pixel is a colour test).
int importWater(TerrainMap& map, const std::string& path, int32_t waterId, int32_t tileCodeIndex,
                std::string* err, std::string* warning = nullptr, const ImportSettings& settings = {});

/// Writes a bitmap of the gray ground with the water of `waterId` (every id
/// when negative) in pure blue. Returns 0 even when the file cannot be
/// written; the reason is then in `err`.
/// What is worth telling though no failure (a link replaced) goes to `warning`.
/// With `settings`, only the region's vertices are drawn.
int exportWater(const TerrainMap& map, const std::string& path, int32_t waterId, std::string* err,
                std::string* warning = nullptr, const ImportSettings& settings = {});

/// Clears the water flag of every sector; the water data stays in memory.
void removeWater(TerrainMap& map);

#endif  // SECTORMAP_TERRAIN_WATER_H_
