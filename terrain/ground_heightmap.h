#ifndef SECTORMAP_TERRAIN_GROUND_HEIGHTMAP_H_
#define SECTORMAP_TERRAIN_GROUND_HEIGHTMAP_H_

// The ground heights as an 8-bit gray bitmap: "/gl" and "/el".

#include <cstdint>
#include <string>

#include "map/terrain_map.h"

/// Sets the ground heights of the vertices the gray bitmap `path` covers
/// (height = gray * 256, offsets 0), then rebuilds every ground normal.
/// Returns 0, or -1 with a reason in `err` when the bitmap is refused (the
/// map is then unchanged). A bitmap whose size differs from the vertex grid
/// still sets the vertices it covers; `warning` (when given) then says so,
/// else it is left empty.
/// What is worth telling though no failure (a link replaced) goes to `warning`.
/// `heightsSet` (when given) gets the number of vertices set.
int importGround(TerrainMap& map, const std::string& path, std::string* err, std::string* warning = nullptr,
                 uint64_t* heightsSet = nullptr);

/// Writes the ground heights as a gray bitmap, one pixel per vertex. Returns
/// 0 even when the file cannot be written or its name ends in another
/// extension than .bmp (no file is then made); the reason is then in `err`.
/// What is worth telling though no failure (a link replaced) goes to `warning`.
int exportGround(const TerrainMap& map, const std::string& path, std::string* err, std::string* warning = nullptr);

#endif  // SECTORMAP_TERRAIN_GROUND_HEIGHTMAP_H_
