#ifndef SECTORMAP_TESTING_MAP_COMPARE_H_
#define SECTORMAP_TESTING_MAP_COMPARE_H_

// Comparison of whole maps, for tests and fuzz targets.

#include <cstring>

#include "map/terrain_map.h"

/// True when the sector blocks of `a` and `b` are byte for byte equal, for
/// tests and fuzz targets.
inline bool sameBlocks(const TerrainMap& a, const TerrainMap& b) {
  if (a.sectorsX != b.sectorsX || a.sectorsY != b.sectorsY) return false;
  if (a.sectors == nullptr || b.sectors == nullptr) return a.sectors == b.sectors;
  return std::memcmp(a.sectors, b.sectors, sectorCount(a) * sizeof(SectorBlock)) == 0;
}

#endif  // SECTORMAP_TESTING_MAP_COMPARE_H_
