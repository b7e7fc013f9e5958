#include "gdal/map_raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "map/vertex_rows.h"
#include "platform/commit/journal.h"
#include "terrain/water.h"
#include "terrain/world_heights.h"
#include "testing/test_files.h"
#include "testing/test_maps.h"

namespace {

namespace fs = std::filesystem;

// A saved map of `sx` x `sy` sectors whose seam copies differ from their
// homes, so that a reader taking a vertex from the wrong sector is seen.
struct SavedMap {
  TempDir dir;
  TerrainMap map;
  std::string path;

  SavedMap(uint32_t sx, uint32_t sy) {
    makeTestMap(map, sx, sy, 11, false);
    for (uint64_t b = 0; b < sectorCount(map); ++b) {
      SectorBlock& block = map.sectors[b];
      for (int32_t i = 0; i < kSectorVerts; ++i) {
        block.groundLayer[i * kSectorVerts].height ^= 0x5A5A;  // column 0: a copy in every sector but the first
        block.groundLayer[i].height ^= 0x0F0F;                 // row 0
        block.waterLayer[i * kSectorVerts].height ^= 0x3C3C;
      }
    }
    std::string err;
    EXPECT_EQ(saveMap(map, dir.path() + "/", "m", &err), 0) << err;
    path = dir.file("m.mp");
    TerrainMap loaded;
    EXPECT_EQ(loadMap(loaded, path, &err), 0) << err;
    map = std::move(loaded);  // flags as saved
  }
};

float expected(const TerrainMap& map, VertexBand band, uint32_t x, uint32_t y) {
  float value = 0;
  bool found = false;
  forEachHomeRun(map, y, x, x + 1, [&](const CellRun& run) {
    const SectorBlock& home = map.sectors[run.block];
    found = true;
    if (band == VertexBand::kHeight16) {
      value = home.groundLayer[run.cell].height;
      return;
    }
    if (band == VertexBand::kWorldHeight) {
      value = worldHeightOf(home.groundLayer[run.cell].height, map.heightScale);
      return;
    }
    uint64_t block;
    int32_t tile;
    tileOf(map, std::min<int32_t>(static_cast<int32_t>(x), static_cast<int32_t>(map.vertsX) - 2),
           std::min<int32_t>(static_cast<int32_t>(y), static_cast<int32_t>(map.vertsY) - 2), &block, &tile);
    value = shownWaterId(map.sectors[block], tile) >= 0 ? worldHeightOf(home.waterLayer[run.cell].height, map.heightScale)
                                                        : waterSurfaceNoData();
  });
  EXPECT_TRUE(found);
  return value;
}

// Every pixel of every block of every band is the vertex "/elw", "/el16"
// and "/ew" take, the home rule and the water tiles included; pixels past
// the raster's edge are 0.
TEST(MapRaster, BlocksHoldTheVerticesTheExportsTake) {
  SavedMap saved(3, 2);
  const TerrainMap& map = saved.map;
  MapRaster raster;
  std::string err;
  ASSERT_EQ(openMapRaster(raster, saved.path, 1, &err), 0) << err;
  ASSERT_EQ(vertexColumns(raster), 97u);
  ASSERT_EQ(vertexRows(raster), 65u);
  bool sawWater = false, sawDry = false;
  for (VertexBand band : {VertexBand::kWorldHeight, VertexBand::kHeight16, VertexBand::kWaterSurface}) {
    for (uint32_t by = 0; by * kVertexBlock < map.vertsY; ++by) {
      for (uint32_t bx = 0; bx * kVertexBlock < map.vertsX; ++bx) {
        float floats[kVertexBlock * kVertexBlock];
        uint16_t* heights = reinterpret_cast<uint16_t*>(floats);
        ASSERT_EQ(readVertexBlock(raster, band, bx, by, floats, &err), 0) << err;
        for (uint32_t j = 0; j < kVertexBlock; ++j) {
          for (uint32_t i = 0; i < kVertexBlock; ++i) {
            const uint32_t x = bx * kVertexBlock + i, y = by * kVertexBlock + j;
            const float got = band == VertexBand::kHeight16 ? heights[j * kVertexBlock + i] : floats[j * kVertexBlock + i];
            if (x >= map.vertsX || y >= map.vertsY) {
              EXPECT_EQ(got, 0) << x << ", " << y;
              continue;
            }
            const float want = expected(map, band, x, y);
            if (std::isnan(want)) {
              sawDry = true;
              EXPECT_TRUE(std::isnan(got)) << x << ", " << y;
            } else {
              sawWater |= band == VertexBand::kWaterSurface;
              EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << x << ", " << y << ": " << got << " for " << want;
            }
          }
        }
      }
    }
  }
  EXPECT_TRUE(sawWater && sawDry) << "the fixture needs wet and dry vertices";

  // The tile raster: the id "/ew" shows, each tile once.
  ASSERT_EQ(tileColumns(raster), 48u);
  for (uint32_t sy = 0; sy < map.sectorsY; ++sy) {
    for (uint32_t sx = 0; sx < map.sectorsX; ++sx) {
      uint16_t ids[kTileWords];
      ASSERT_EQ(readTileBlock(raster, sx, sy, ids, &err), 0) << err;
      const SectorBlock& block = map.sectors[sy * map.sectorsX + sx];
      for (int32_t t = 0; t < kTileWords; ++t) {
        const int32_t id = shownWaterId(block, t);
        EXPECT_EQ(ids[t], id < 0 ? kNoWaterId : id);
      }
    }
  }
}

// A block reads the sector files of its own vertices and tiles, and no
// other: with every other file gone it still reads, and each file once.
TEST(MapRaster, ABlockReadsOnlyTheSectorFilesItCovers) {
  SavedMap saved(4, 4);
  struct Case {
    uint32_t bx, by;
    std::set<std::pair<uint32_t, uint32_t>> sectors;  // (column, row)
  };
  const Case cases[] = {
      {0, 0, {{0, 0}}},
      {1, 0, {{0, 0}, {1, 0}}},
      {2, 3, {{1, 2}, {2, 2}, {1, 3}, {2, 3}}},
      {4, 4, {{3, 3}}},  // the last vertex alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.bx << ", " << c.by);
    TempDir copy;
    fs::copy_file(saved.path, copy.file("m.mp"));
    for (const auto& [sx, sy] : c.sectors)
      fs::copy_file(saved.dir.file(sectorFileName("m", sx, sy)), copy.file(sectorFileName("m", sx, sy)));
    MapRaster raster;
    std::string err;
    ASSERT_EQ(openMapRaster(raster, copy.file("m.mp"), 1, &err), 0) << err;
    EXPECT_EQ(raster.sectorFilesRead, 0u);
    float pixels[kVertexBlock * kVertexBlock];
    for (VertexBand band : {VertexBand::kWorldHeight, VertexBand::kHeight16, VertexBand::kWaterSurface})
      ASSERT_EQ(readVertexBlock(raster, band, c.bx, c.by, pixels, &err), 0) << err;
    EXPECT_EQ(raster.sectorFilesRead, c.sectors.size());
    // A block beside it needs a file that is not there.
    const uint32_t other = c.bx >= 2 ? 0 : c.bx + 2;
    EXPECT_EQ(readVertexBlock(raster, VertexBand::kHeight16, other, c.by, pixels, &err), 4);
    EXPECT_NE(err.find("' is missing"), std::string::npos) << err;
  }
}

// What the tool refuses the raster refuses, with the tool's own words: a
// damaged sector file when its block is read, and a map that a save
// replaced after it was opened.
TEST(MapRaster, RefusesWhatTheToolRefusesInItsWords) {
  SavedMap saved(2, 2);
  MapRaster raster;
  std::string err;
  ASSERT_EQ(openMapRaster(raster, saved.path, 1, &err), 0) << err;
  const std::string damaged = saved.dir.file(sectorFileName("m", 1, 1));
  std::vector<uint8_t> bytes = readBytes(damaged);
  bytes.resize(5000);
  ASSERT_TRUE(writeBytes(damaged, bytes));
  TerrainMap tool;
  std::string toolErr;
  ASSERT_EQ(loadMap(tool, saved.path, &toolErr), 5);
  float pixels[kVertexBlock * kVertexBlock];
  EXPECT_EQ(readVertexBlock(raster, VertexBand::kWorldHeight, 0, 0, pixels, &err), 0) << err;
  EXPECT_EQ(readVertexBlock(raster, VertexBand::kWorldHeight, 1, 1, pixels, &err), 5);
  EXPECT_EQ(err, toolErr);
  uint16_t ids[kTileWords];
  EXPECT_EQ(readTileBlock(raster, 1, 1, ids, &err), 5);
  EXPECT_EQ(err, toolErr);

  // Saved again under its own name: the header read is gone.
  ASSERT_EQ(saveMap(saved.map, saved.dir.path() + "/", "m", &err), 0) << err;
  EXPECT_EQ(readVertexBlock(raster, VertexBand::kWorldHeight, 2, 2, pixels, &err), 8);
  EXPECT_EQ(err, "header file '" + saved.path +
                     "' is no longer the one opened: a save replaced the map; open it again to read it");
}

// A save of the map that is pending and cannot be finished here (its
// staging directory is a link) stops the open and every later read, with
// loadMap's reason.
TEST(MapRaster, APendingSaveIsRefusedAsTheToolRefusesIt) {
  SavedMap saved(2, 1);
  MapRaster raster;
  std::string err;
  ASSERT_EQ(openMapRaster(raster, saved.path, 1, &err), 0) << err;
  const std::string staging = std::string(kStagingName) + "-00000000000000ab";
  fs::create_directory(saved.dir.file("elsewhere"));
  fs::create_directory_symlink("elsewhere", saved.dir.file(staging));
  const std::string journal = encodeJournal({staging, 1, {"m", 2, 1}});
  ASSERT_TRUE(writeBytes(saved.dir.file(kJournalName), std::vector<uint8_t>(journal.begin(), journal.end())));
  fs::permissions(saved.dir.file(kJournalName), fs::perms(0644));
  TerrainMap tool;
  std::string toolErr;
  ASSERT_EQ(loadMap(tool, saved.path, &toolErr), 7);
  float pixels[kVertexBlock * kVertexBlock];
  EXPECT_EQ(readVertexBlock(raster, VertexBand::kWorldHeight, 0, 0, pixels, &err), 7);
  EXPECT_EQ(err, toolErr);
  MapRaster again;
  EXPECT_EQ(openMapRaster(again, saved.path, 1, &err), 7);
  EXPECT_EQ(err, toolErr);
}

// A spacing scales the world heights and nothing else.
TEST(MapRaster, TheSpacingScalesTheWorldHeights) {
  SavedMap saved(1, 1);
  for (double spacing : {1.0, 30.0, 0.25}) {
    MapRaster raster;
    std::string err;
    ASSERT_EQ(openMapRaster(raster, saved.path, spacing, &err), 0) << err;
    float world[kVertexBlock * kVertexBlock];
    uint16_t heights[kVertexBlock * kVertexBlock];
    ASSERT_EQ(readVertexBlock(raster, VertexBand::kWorldHeight, 0, 0, world, &err), 0) << err;
    ASSERT_EQ(readVertexBlock(raster, VertexBand::kHeight16, 0, 0, heights, &err), 0) << err;
    for (int i = 0; i < kVertexBlock * kVertexBlock; ++i) {
      const float want = static_cast<float>(
          static_cast<double>(worldHeightOf(heights[i], saved.map.heightScale)) * spacing);
      ASSERT_EQ(world[i], want) << i;
    }
  }
  EXPECT_FALSE(isGridSpacing(0));
  EXPECT_FALSE(isGridSpacing(-1));
  EXPECT_FALSE(isGridSpacing(std::nan("")));
  EXPECT_FALSE(isGridSpacing(INFINITY));
}

}  // namespace
