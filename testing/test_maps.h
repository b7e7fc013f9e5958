#ifndef SECTORMAP_TESTING_TEST_MAPS_H_
#define SECTORMAP_TESTING_TEST_MAPS_H_

// Small helpers for tests that compare whole maps.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "map/map_files.h"
#include "map/terrain_map.h"
#include "map/vertex_rows.h"
#include "testing/map_compare.h"
#include "testing/map_generator.h"

/// A generated map with offsets and some water, ground normals not yet
/// rebuilt: hills, or with `hills` false independent random heights that
/// use both bytes.
inline void makeTestMap(TerrainMap& map, uint32_t sectorsX, uint32_t sectorsY, uint32_t seed = 7,
                        bool hills = true) {
  MapGeneratorOptions options;
  options.sectorsX = sectorsX;
  options.sectorsY = sectorsY;
  options.seed = seed;
  options.hills = hills;
  std::string err;
  ASSERT_EQ(generateMap(map, options).reason(), "");
}

/// Generates a map as `options` say and saves it as `dir`/BASE.mp and its
/// sector files, making `dir` where needed. Returns the header's path.
inline std::string saveGeneratedMap(const MapGeneratorOptions& options, const std::string& dir,
                                    const std::string& base) {
  TerrainMap map;
  std::string err;
  EXPECT_EQ(generateMap(map, options).reason(), "");
  std::filesystem::create_directories(dir);
  EXPECT_EQ(saveMap(map, dir + "/", base, &err), 0) << err;
  return dir + "/" + base + ".mp";
}

/// A generated map of `sectorsX` x `sectorsY` sectors saved as
/// `dir`/BASE.mp (see saveGeneratedMap).
inline std::string saveGeneratedMap(uint32_t sectorsX, uint32_t sectorsY, const std::string& dir,
                                    const std::string& base) {
  MapGeneratorOptions options;
  options.sectorsX = sectorsX;
  options.sectorsY = sectorsY;
  return saveGeneratedMap(options, dir, base);
}

/// The ground vertex (x, y), which must exist.
inline TerrainVertex groundVertexAt(const TerrainMap& map, uint32_t x, uint32_t y) {
  TerrainVertex v{};
  EXPECT_EQ(getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &v), 0);
  return v;
}

#endif  // SECTORMAP_TESTING_TEST_MAPS_H_
