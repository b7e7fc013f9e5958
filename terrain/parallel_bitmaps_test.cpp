// The bitmap exports and the ground import work on rows in parallel; on a
// map of many rows they must give what one pass over the pixels gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "map/vertex_rows.h"
#include "testing/reference_normals.h"
#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "map/terrain_map.h"
#include "terrain/ground_heightmap.h"
#include "terrain/water.h"
#include "testing/map_generator.h"
#include "testing/test_files.h"

namespace {

// 5 x 4 sectors: 161 x 129 vertices, rows enough for several threads.
void makeMap(TerrainMap& map) {
  MapGeneratorOptions options;
  options.sectorsX = 5;
  options.sectorsY = 4;
  options.seed = 9;
  options.hills = false;
  std::string err;
  ASSERT_EQ(generateMap(map, options).reason(), "");
  // Water ids of every kind, wet and dry sectors alike.
  std::mt19937 gen(4);
  for (uint64_t b = 0; b < sectorCount(map); ++b)
    for (int32_t t = 0; t < kTileWords; ++t)
      map.sectors[b].waterIds[t] = static_cast<int16_t>(static_cast<int>(gen() % 6) - 1);
}

RgbImage read(const std::string& path) {
  RgbImage image;
  std::string err;
  EXPECT_EQ(readBmp(image, path, &err), 0) << err;
  return image;
}

// The water export, one pixel after the other.
RgbImage waterPicture(const TerrainMap& map, int32_t waterId) {
  RgbImage image;
  resizeImage(image, map.vertsX, map.vertsY);
  const auto w = static_cast<int32_t>(map.vertsX), h = static_cast<int32_t>(map.vertsY);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint64_t block;
      int32_t tile;
      tileOf(map, std::min(x, w - 2), std::min(y, h - 2), &block, &tile);
      const int16_t id = map.sectors[block].waterIds[tile];
      const bool water = map.sectors[block].waterFlag != 0 && id >= 0 && (waterId < 0 || waterId == id);
      TerrainVertex v{};
      getVertex(map, x, y, water ? 1 : 0, &v);
      uint8_t* bgr = image.row(static_cast<uint32_t>(y)) + 3 * x;
      bgr[0] = static_cast<uint8_t>(v.height >> 8);
      bgr[1] = bgr[2] = water ? 0 : bgr[0];
    }
  return image;
}

TEST(ParallelBitmaps, ExportsDrawWhatOnePassDraws) {
  TempDir dir;
  TerrainMap map;
  makeMap(map);
  std::string err;
  ASSERT_EQ(exportGround(map, dir.file("g.bmp"), &err), 0);
  RgbImage ground;
  resizeImage(ground, map.vertsX, map.vertsY);
  for (uint32_t y = 0; y < map.vertsY; ++y)
    for (uint32_t x = 0; x < map.vertsX; ++x) {
      TerrainVertex v{};
      getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &v);
      std::memset(ground.row(y) + 3 * x, v.height >> 8, 3);
    }
  EXPECT_TRUE(read(dir.file("g.bmp")).pixels == ground.pixels);
  for (const int32_t id : {-1, 0, 3}) {
    ASSERT_EQ(exportWater(map, dir.file("w.bmp"), id, &err), 0);
    EXPECT_TRUE(read(dir.file("w.bmp")).pixels == waterPicture(map, id).pixels) << "water id " << id;
  }
}

// A bitmap narrower and taller than the map: the covered vertices take
// their heights as setVertex would store them, then every normal is rebuilt.
TEST(ParallelBitmaps, GroundImportStoresWhatOnePassStores) {
  TempDir dir;
  TerrainMap fast, plain;
  makeMap(fast);
  makeMap(plain);
  RgbImage image;
  resizeImage(image, fast.vertsX - 7, fast.vertsY + 5);
  std::mt19937 gen(8);
  for (uint8_t& byte : image.pixels) byte = static_cast<uint8_t>(gen());
  std::string err;
  ASSERT_EQ(writeBmp(image, dir.file("in.bmp"), &err), 0) << err;

  ASSERT_EQ(importGround(fast, dir.file("in.bmp"), &err), 0) << err;
  for (uint32_t y = 0; y < plain.vertsY; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* px = image.row(y) + 3 * x;
      const auto gx = static_cast<int32_t>(x), gy = static_cast<int32_t>(y);
      TerrainVertex v{};
      getVertex(plain, gx, gy, 0, &v);
      v.dx = 0;
      v.dy = 0;
      v.height = static_cast<uint16_t>((px[0] + px[1] + px[2]) / 3 * 256);
      setVertex(plain, gx, gy, 0, v);
    }
  reference::rebuildNormals(plain);
  const uint64_t bytes = sectorCount(fast) * sizeof(SectorBlock);
  EXPECT_EQ(std::memcmp(fast.sectors, plain.sectors, bytes), 0);
}

}  // namespace
