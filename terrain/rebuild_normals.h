#ifndef SECTORMAP_TERRAIN_REBUILD_NORMALS_H_
#define SECTORMAP_TERRAIN_REBUILD_NORMALS_H_

#include "map/terrain_map.h"

/// Recomputes the packed normal of every ground vertex from the offsets and
/// heights around it; first words, water, tiles and flags stay as they are.
/// Returns at once on a map without sectors along an axis.
void rebuildNormals(TerrainMap& map);

#endif  // SECTORMAP_TERRAIN_REBUILD_NORMALS_H_
