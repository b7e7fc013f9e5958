#ifndef SECTORMAP_TERRAIN_REBUILD_NORMALS_H_
#define SECTORMAP_TERRAIN_REBUILD_NORMALS_H_

// The rebuild of every ground normal of a map from its heights and offsets.

#include "map/terrain_map.h"
#include "terrain/import_settings.h"  // VertexRect
#include "terrain/normal_rows.h"  // NormalKernel

/// True when this processor runs `kernel` itself rather than a slower one.
bool normalKernelAvailable(NormalKernel kernel);

/// Recomputes the packed normal of every ground vertex from the offsets and
/// heights around it; first words, water, tiles and flags stay as they are.
/// Returns at once on a map without sectors along an axis. Uses every core.
void rebuildNormals(TerrainMap& map);

/// rebuildNormals on `threads` threads (1: the caller's alone) with
/// `kernel`. The map comes out byte for byte the same whatever both are:
/// each normal depends only on first words, which the rebuild never changes.
void rebuildNormalsWith(TerrainMap& map, unsigned threads, NormalKernel kernel = NormalKernel::kFastest);

/// Recomputes the packed normals of the ground vertices of `rect` alone
/// (clipped to the grid), reading the vertices around it: after a change of
/// the heights inside `rect` shrunk by one vertex, the map is bit for bit
/// what rebuildNormals gives, when the normals outside matched before.
void rebuildNormalsIn(TerrainMap& map, const VertexRect& rect, NormalKernel kernel = NormalKernel::kFastest);

#endif  // SECTORMAP_TERRAIN_REBUILD_NORMALS_H_
