#ifndef SECTORMAP_TERRAIN_GROUND_HEIGHTMAP_H_
#define SECTORMAP_TERRAIN_GROUND_HEIGHTMAP_H_

#include <string>

#include "map/terrain_map.h"

/// Sets the ground heights of the vertices the gray bitmap `path` covers
/// (height = gray * 256, offsets 0), then rebuilds every ground normal.
/// Returns 0, or -1 with a reason in `err` when the bitmap is refused (the
/// map is then unchanged).
int importGround(TerrainMap& map, const std::string& path, std::string* err);

/// Writes the ground heights as a gray bitmap, one pixel per vertex. Returns
/// 0 even when the file cannot be written; the reason is then in `err`.
int exportGround(const TerrainMap& map, const std::string& path, std::string* err);

#endif  // SECTORMAP_TERRAIN_GROUND_HEIGHTMAP_H_
