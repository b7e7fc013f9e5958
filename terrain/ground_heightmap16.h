#ifndef SECTORMAP_TERRAIN_GROUND_HEIGHTMAP16_H_
#define SECTORMAP_TERRAIN_GROUND_HEIGHTMAP16_H_

#include <string>

#include "map/terrain_map.h"

/// Sets the ground heights of the vertices the binary PGM `path` covers
/// (height = the 16-bit sample, or value * 256 for an 8-bit PGM; offsets 0),
/// then rebuilds every ground normal. Returns 0, or -1 with a reason in
/// `err` when the file is refused (the map is then unchanged).
int importGround16(TerrainMap& map, const std::string& path, std::string* err);

/// Writes the ground heights, exactly, as a 16-bit binary PGM with one
/// sample per vertex. Returns 0 even when the file cannot be written; the
/// reason is then in `err`.
int exportGround16(const TerrainMap& map, const std::string& path, std::string* err);

#endif  // SECTORMAP_TERRAIN_GROUND_HEIGHTMAP16_H_
