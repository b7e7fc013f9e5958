#ifndef SECTORMAP_TERRAIN_REBUILD_NORMALS_H_
#define SECTORMAP_TERRAIN_REBUILD_NORMALS_H_

#include "map/terrain_map.h"

/// The code that does the rebuild's arithmetic; every choice gives the same
/// words. A vector unit the processor lacks is replaced by the next slower.
enum class NormalKernel {
  kFastest,   ///< the best this processor has
  kAvx512,    ///< eight vertices at a time, doubles in AVX-512 registers
  kAvx2,      ///< eight vertices at a time, doubles in pairs of AVX registers
  kPortable,  ///< plain C++ for every vertex
};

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

#endif  // SECTORMAP_TERRAIN_REBUILD_NORMALS_H_
