#ifndef SECTORMAP_TERRAIN_MAP_SUMMARY_H_
#define SECTORMAP_TERRAIN_MAP_SUMMARY_H_

// A survey of a map's heights and water, for "/info".

#include <cstdint>
#include <vector>

#include "map/terrain_map.h"

/// The ground heights of every vertex of a map, each vertex counted once.
struct GroundSummary {
  uint64_t vertexCount = 0;     ///< 0 for a map without vertex storage
  uint16_t lowestHeight = 0;    ///< valid when vertexCount > 0
  uint16_t highestHeight = 0;   ///< valid when vertexCount > 0
  uint64_t heightSum = 0;       ///< the mean is heightSum / vertexCount
};

/// The water of one id as "/ew" shows it: the tiles of sectors with water
/// whose waterIds word holds the id, and the vertices drawn for them.
struct WaterIdSummary {
  int16_t id = 0;              ///< 0 to 32767
  uint64_t tileCount = 0;      ///< tiles holding the id in sectors with water
  uint64_t sectorCount = 0;    ///< sectors with water holding at least one of them
  uint32_t minX = 0, minY = 0;  ///< the box of the vertices drawn, inclusive
  uint32_t maxX = 0, maxY = 0;
  uint16_t lowestHeight = 0;   ///< of the water vertices drawn for the id
  uint16_t highestHeight = 0;
};

/// What a map holds, gathered in one pass over its sector blocks.
struct MapSummary {
  GroundSummary ground;
  uint64_t wetSectorCount = 0;          ///< sectors whose waterFlag is not 0
  std::vector<WaterIdSummary> waterIds;  ///< every id held, in increasing order
};

/// Gathers the summary of `map` on all cores. A map without vertex storage
/// gives an empty summary.
MapSummary summarizeMap(const TerrainMap& map);

#endif  // SECTORMAP_TERRAIN_MAP_SUMMARY_H_
