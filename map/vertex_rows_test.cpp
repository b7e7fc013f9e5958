#include "map/vertex_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// A blank map of `sx` x `sy` sectors.
void blankMap(TerrainMap& map, uint32_t sx, uint32_t sy) {
  std::string err;
  ASSERT_TRUE(sizeMap(map, sx, sy).ok());
}

// The vertex every cell of every block stands for: cell (lx, ly) of block
// (bx, by) is vertex (32 bx + lx, 32 by + ly).
uint16_t tag(uint64_t x, uint64_t y) { return static_cast<uint16_t>(x * 251 + y * 7 + 1); }

TEST(VertexRowsTest, HomeRunsCoverEachVertexOnceInItsHomeCell) {
  TerrainMap map;
  blankMap(map, 3, 2);
  struct Range { uint64_t x0, x1; } ranges[] = {{0, map.vertsX}, {0, 1}, {32, 34}, {33, 66}, {40, 41}, {96, 97}, {5, 5}};
  for (uint64_t y : {uint64_t{0}, uint64_t{1}, uint64_t{32}, uint64_t{33}, uint64_t{64}}) {
    for (const Range& r : ranges) {
      uint64_t next = r.x0;
      forEachHomeRun(map, y, r.x0, r.x1, [&](const CellRun& run) {
        EXPECT_EQ(run.x, next);
        EXPECT_GT(run.count, 0);
        for (int64_t i = 0; i < run.count; ++i) {
          const uint64_t x = run.x + static_cast<uint64_t>(i);
          // Column 0 of every sector after the first, and row 0 of every
          // sector row after the first, repeat the sector before.
          const uint64_t sx = x == 0 ? 0 : (x - 1) / 32, lx = x - 32 * sx;
          const uint64_t sy = y == 0 ? 0 : (y - 1) / 32, ly = y - 32 * sy;
          EXPECT_EQ(run.block, sy * map.sectorsX + sx) << x << "," << y;
          EXPECT_EQ(run.cell + i, static_cast<int64_t>(ly * 33 + lx)) << x << "," << y;
        }
        next += static_cast<uint64_t>(run.count);
      });
      EXPECT_EQ(next, r.x1) << r.x0 << ".." << r.x1 << " row " << y;
    }
  }
}

TEST(VertexRowsTest, CopiesToSeamsMakeEveryCellHoldItsVertex) {
  for (uint8_t layer : {uint8_t{0}, uint8_t{1}}) {
    TerrainMap map;
    blankMap(map, 3, 3);
    // Only the homes are written; then the copies, row by row.
    for (uint64_t y = 0; y < map.vertsY; ++y) {
      forEachHomeRun(map, y, 0, map.vertsX, [&](const CellRun& run) {
        for (int64_t i = 0; i < run.count; ++i) {
          layerCells(map.sectors[run.block], layer)[run.cell + i].height = tag(run.x + static_cast<uint64_t>(i), y);
        }
      });
      copyToSeams(map, layer, y, 0, map.vertsX);
    }
    for (uint64_t by = 0; by < 3; ++by)
      for (uint64_t bx = 0; bx < 3; ++bx) {
        const SectorBlock& block = map.sectors[by * 3 + bx];
        for (uint64_t ly = 0; ly < 33; ++ly)
          for (uint64_t lx = 0; lx < 33; ++lx)
            ASSERT_EQ(+layerCells(block, layer)[ly * 33 + lx].height, +tag(32 * bx + lx, 32 * by + ly))
                << "layer " << +layer << " block " << bx << "," << by << " cell " << lx << "," << ly;
        // Every block but the first holds copies, so water marks it.
        EXPECT_EQ(+block.waterFlag, layer != 0 && bx + by > 0 ? 3 : 0) << bx << "," << by;
      }
    EXPECT_EQ(+layerCells(map.sectors[0], layer == 0 ? 1 : 0)[0].height, 0);  // the other layer is untouched
  }
}

TEST(VertexRowsTest, CopiesOfPartOfARowLeaveTheRestAlone) {
  TerrainMap map;
  blankMap(map, 2, 2);
  for (uint64_t x = 0; x < map.vertsX; ++x) ASSERT_EQ(setVertex(map, static_cast<int32_t>(x), 32, 0, {0, 0, 9, 0}), 0);
  // Vertex (32, 32) lives in four blocks; columns 33 on are not copied.
  forEachHomeRun(map, 32, 0, map.vertsX, [&](const CellRun& run) {
    for (int64_t i = 0; i < run.count; ++i) map.sectors[run.block].groundLayer[run.cell + i].height = 5;
  });
  copyToSeams(map, 0, 32, 30, 33);
  EXPECT_EQ(+map.sectors[2].groundLayer[29].height, 9);  // below (29, 32): outside the range
  EXPECT_EQ(+map.sectors[2].groundLayer[30].height, 5);
  EXPECT_EQ(+map.sectors[2].groundLayer[32].height, 5);
  EXPECT_EQ(+map.sectors[1].groundLayer[32 * 33].height, 5);
  EXPECT_EQ(+map.sectors[3].groundLayer[0].height, 5);
  EXPECT_EQ(+map.sectors[3].groundLayer[1].height, 9);  // (33, 32): outside the range
}

TEST(VertexRowsTest, ParallelRowsVisitEveryRowOnce) {
  for (unsigned threads : {1u, 3u, 8u}) {
    std::vector<std::atomic<int>> seen(1000);
    forRowsInParallel(
        seen.size(), "rows",
        [&](uint64_t begin, uint64_t end) {
          EXPECT_LT(begin, end);
          for (uint64_t y = begin; y < end; ++y) seen[y]++;
        },
        threads, 7);
    for (size_t y = 0; y < seen.size(); ++y) ASSERT_EQ(seen[y].load(), 1) << y << " on " << threads << " threads";
  }
}

}  // namespace
