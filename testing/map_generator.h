#ifndef SECTORMAP_TESTING_MAP_GENERATOR_H_
#define SECTORMAP_TESTING_MAP_GENERATOR_H_

// The generator of test and benchmark maps, behind make_map.

#include <cstdint>
#include <string>

#include "map/terrain_map.h"

/// What kind of map generateMap makes.
struct MapGeneratorOptions {
  uint32_t sectorsX = 3;
  uint32_t sectorsY = 2;
  uint32_t seed = 1;
  /// Share of the sectors that get water (0 to 1).
  double waterShare = 0.5;
  /// Smooth hills when true, independent random heights when false.
  bool hills = true;
  /// Random offsets dx, dy in -128..127 when true, else 0.
  bool randomOffsets = true;
  float heightScale = 2048.0f;
  uint16_t recordCount = 2;
  uint32_t valueCount = 3;
  uint32_t tileCodeCount = 4;
};

/// Fills `map` with a generated map: header fields and tables, ground
/// heights, offsets and tile words, and water in some sectors. Ground normals
/// are left as packedUpNormal (rebuild them to match the heights). Fails
/// when the map cannot be allocated.
Status generateMap(TerrainMap& map, const MapGeneratorOptions& options);

#endif  // SECTORMAP_TESTING_MAP_GENERATOR_H_
