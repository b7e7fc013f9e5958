#include "map/vertex_rows.h"
#include "terrain/map_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include "map/map_files.h"
#include "map/terrain_map.h"
#include "testing/map_generator.h"

namespace {

// The summary the slow way: every vertex through getVertex, every tile by
// itself, and the water ids as "/ew" draws them, pixel by pixel.
MapSummary referenceSummary(const TerrainMap& map) {
  MapSummary s;
  if (map.sectors == nullptr || sectorCount(map) == 0) return s;
  for (uint32_t y = 0; y < map.vertsY; ++y) {
    for (uint32_t x = 0; x < map.vertsX; ++x) {
      TerrainVertex v{};
      EXPECT_EQ(getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &v), 0);
      GroundSummary& g = s.ground;
      g.lowestHeight = g.vertexCount == 0 ? v.height : std::min(g.lowestHeight, v.height);
      g.highestHeight = g.vertexCount == 0 ? v.height : std::max(g.highestHeight, v.height);
      g.heightSum += v.height;
      ++g.vertexCount;
    }
  }
  std::map<int16_t, WaterIdSummary> ids;
  std::map<int16_t, std::set<uint64_t>> sectorsOf;
  for (uint64_t b = 0; b < sectorCount(map); ++b) {
    if (map.sectors[b].waterFlag == 0) continue;
    ++s.wetSectorCount;
    for (int t = 0; t < kTileWords; ++t) {
      const int16_t id = map.sectors[b].waterIds[t];  // packed: read by value
      if (id < 0) continue;
      ++ids[id].tileCount;
      sectorsOf[id].insert(b);
    }
  }
  std::set<int16_t> drawn;
  for (uint32_t y = 0; y < map.vertsY; ++y) {
    for (uint32_t x = 0; x < map.vertsX; ++x) {
      uint64_t block;
      int32_t tile;
      tileOf(map, static_cast<int32_t>(std::min(x, map.vertsX - 2)), static_cast<int32_t>(std::min(y, map.vertsY - 2)),
             &block, &tile);
      const SectorBlock& sector = map.sectors[block];
      const int16_t id = sector.waterIds[tile];
      if (sector.waterFlag == 0 || id < 0) continue;
      TerrainVertex v{};
      EXPECT_EQ(getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 1, &v), 0);
      WaterIdSummary& w = ids[id];
      const bool first = drawn.insert(id).second;
      w.minX = first ? x : std::min(w.minX, x);
      w.minY = first ? y : std::min(w.minY, y);
      w.maxX = first ? x : std::max(w.maxX, x);
      w.maxY = first ? y : std::max(w.maxY, y);
      w.lowestHeight = first ? v.height : std::min(w.lowestHeight, v.height);
      w.highestHeight = first ? v.height : std::max(w.highestHeight, v.height);
    }
  }
  for (auto& [id, w] : ids) {
    w.id = id;
    w.sectorCount = sectorsOf[id].size();
    s.waterIds.push_back(w);
  }
  return s;
}

void expectSameSummary(const MapSummary& got, const MapSummary& want, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_EQ(got.ground.vertexCount, want.ground.vertexCount);
  EXPECT_EQ(got.ground.lowestHeight, want.ground.lowestHeight);
  EXPECT_EQ(got.ground.highestHeight, want.ground.highestHeight);
  EXPECT_EQ(got.ground.heightSum, want.ground.heightSum);
  EXPECT_EQ(got.wetSectorCount, want.wetSectorCount);
  ASSERT_EQ(got.waterIds.size(), want.waterIds.size());
  for (size_t i = 0; i < got.waterIds.size(); ++i) {
    const WaterIdSummary& a = got.waterIds[i];
    const WaterIdSummary& b = want.waterIds[i];
    SCOPED_TRACE("water id " + std::to_string(b.id));
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.tileCount, b.tileCount);
    EXPECT_EQ(a.sectorCount, b.sectorCount);
    EXPECT_EQ(std::vector<uint32_t>({a.minX, a.minY, a.maxX, a.maxY}),
              std::vector<uint32_t>({b.minX, b.minY, b.maxX, b.maxY}));
    EXPECT_EQ(a.lowestHeight, b.lowestHeight);
    EXPECT_EQ(a.highestHeight, b.highestHeight);
  }
}

// Water ids of every kind in random tiles, wet and dry sectors alike, many
// of them once only, and
// water heights written into single copies, so that seam copies disagree
// and only the home copy may count.
void scramble(TerrainMap& map, uint32_t seed) {
  std::mt19937 rng(seed);
  const int16_t kinds[] = {0, 1, 2, 32767, -32768, -1, 7};
  for (uint64_t b = 0; b < sectorCount(map); ++b) {
    SectorBlock& block = map.sectors[b];
    for (int t = 0; t < kTileWords; ++t) {
      if (rng() % 3 == 0) {
        block.waterIds[t] = kinds[rng() % std::size(kinds)];
      } else if (rng() % 5 == 0) {
        block.waterIds[t] = static_cast<int16_t>(rng());  // any word
      }
    }
    for (TerrainVertex& v : block.waterLayer) v.height = static_cast<uint16_t>(rng());
  }
}

TEST(MapSummaryTest, MatchesTheSlowWayOnGeneratedMaps) {
  struct Case {
    uint32_t sectorsX, sectorsY;
    double waterShare;
  } cases[] = {{1, 1, 1.0}, {3, 2, 0.5}, {5, 3, 0.7}, {2, 7, 1.0}, {4, 4, 0.0}, {40, 3, 0.5}};
  uint32_t seed = 11;
  for (const Case& c : cases) {
    TerrainMap map;
    MapGeneratorOptions options;
    options.sectorsX = c.sectorsX;
    options.sectorsY = c.sectorsY;
    options.waterShare = c.waterShare;
    options.hills = false;
    options.seed = ++seed;
    std::string err;
    ASSERT_EQ(generateMap(map, options).reason(), "");
    const std::string label = std::to_string(c.sectorsX) + " x " + std::to_string(c.sectorsY);
    expectSameSummary(summarizeMap(map), referenceSummary(map), label);
    scramble(map, seed);
    expectSameSummary(summarizeMap(map), referenceSummary(map), label + ", scrambled");
  }
}

TEST(MapSummaryTest, MatchesTheSlowWayOnTheExampleMap) {
  TerrainMap map;
  std::string err;
  ASSERT_EQ(loadMap(map, std::string(SECTORMAP_SOURCE_DIR) + "/examples/world.mp", &err), 0) << err;
  MapSummary summary = summarizeMap(map);
  expectSameSummary(summary, referenceSummary(map), "examples/world.mp");
  // The README's tour exports the water of an id the example holds.
  EXPECT_FALSE(summary.waterIds.empty());
}

TEST(MapSummaryTest, CountsIdsFromZeroTo32767AsExportDrawsThem) {
  // One sector of 33 x 33 vertices: its last tile column and row also cover
  // the map's last vertex column and row.
  TerrainMap map;
  std::string err;
  ASSERT_TRUE(sizeMap(map, 1, 1).ok());
  resetSectorWater(map, 0);
  SectorBlock& block = map.sectors[0];
  block.waterFlag = 3;
  block.waterIds[0] = 0;                // tile (0, 0): vertices 0..1
  block.waterIds[15 * 16 + 15] = 32767;  // tile (15, 15): vertices 30..32
  block.waterIds[1] = static_cast<int16_t>(0x8000);
  block.waterIds[2] = static_cast<int16_t>(0xFFFF);
  block.waterIds[3] = 32767;             // tile (3, 0): vertices 6..7, rows 0..1
  for (TerrainVertex& v : block.waterLayer) v.height = 1000;
  block.waterLayer[0].height = 100;
  block.waterLayer[kLayerCells - 1].height = 60000;
  block.waterLayer[6].height = 5;
  MapSummary want;
  want.ground = {uint64_t{kLayerCells}, 0, 0, 0};  // fresh ground is flat at 0
  want.wetSectorCount = 1;
  // id, tiles, sectors, minX, minY, maxX, maxY, lowest and highest height
  want.waterIds = {{0, 1, 1, 0, 0, 1, 1, 100, 1000}, {32767, 2, 1, 6, 0, 32, 32, 5, 60000}};
  expectSameSummary(summarizeMap(map), want, "one sector");

  // The same words in a sector without water count for nothing.
  block.waterFlag = 0;
  MapSummary s = summarizeMap(map);
  EXPECT_EQ(s.wetSectorCount, 0u);
  EXPECT_TRUE(s.waterIds.empty());
  EXPECT_EQ(s.ground.vertexCount, uint64_t{kLayerCells});
}

TEST(MapSummaryTest, AMapWithoutSectorsIsEmpty) {
  for (auto [sx, sy] : {std::pair<uint32_t, uint32_t>{0, 3}, {4, 0}, {0, 0}}) {
    TerrainMap map;
    std::string err;
    ASSERT_TRUE(sizeMap(map, sx, sy).ok());
    MapSummary s = summarizeMap(map);
    EXPECT_EQ(s.ground.vertexCount, 0u);
    EXPECT_EQ(s.wetSectorCount, 0u);
    EXPECT_TRUE(s.waterIds.empty());
  }
}

}  // namespace
