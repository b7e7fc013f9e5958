#ifndef SECTORMAP_TERRAIN_VERTEX_ROWS_H_
#define SECTORMAP_TERRAIN_VERTEX_ROWS_H_

#include <cstdint>

#include "map/terrain_map.h"

// Whole rows of home cells, for the loops that visit every vertex: the
// vertex (x, y) with x = 32 * sx + lx is cells[lx] of the row's block in
// sector column sx, for lx from firstLocalColumn(sx) to 32, the home rule of
// getVertex taken a row at a time.

/// The first local column that is a home in sector column sx: local column
/// 0 of every sector after the first copies the column before it.
inline int64_t firstLocalColumn(uint64_t sx) { return sx == 0 ? 0 : 1; }

/// The home cells of vertex row y in sector column sx: the ground layer, or
/// the water layer for any other `layer`. The map must have vertex storage
/// and y must lie inside it.
inline const TerrainVertex* homeRowCells(const TerrainMap& map, int64_t y, uint64_t sx, uint8_t layer) {
  int64_t sy, ly;
  homeOf(y, &sy, &ly);
  const SectorBlock& block = map.sectors[static_cast<uint64_t>(sy) * map.sectorsX + sx];
  return (layer == 0 ? block.groundLayer : block.waterLayer) + ly * kSectorVerts;
}

#endif  // SECTORMAP_TERRAIN_VERTEX_ROWS_H_
