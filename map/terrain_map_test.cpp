/*
 * Checks the map through its public functions and by looking straight into the blocks. Most tests
 * size a small map with makeMap, write through setVertex or into a cell, then compare the cells,
 * flags or return codes with positions worked out by hand. The 33 in the cell indexes is the
 * vertices in a sector row, so row r, column c is cell r * 33 + c. Blocks are numbered row by row.
 */
#include "map/terrain_map.h"
#include "map/vertex_rows.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// A failed sizing is reported but does not stop the caller, which then gets a map without blocks.
TerrainMap makeMap(uint32_t sx, uint32_t sy) {
  TerrainMap map;
  std::string err;
  EXPECT_TRUE(sizeMap(map, sx, sy).ok());
  return map;
}

// Offsets and normal are non-zero too, so a write that loses one of them shows in sameVertex.
TerrainVertex vertexWithHeight(uint16_t h) { return TerrainVertex{3, -4, h, 0x12345678u}; }

// Comparing bytes is exact here because the packed 8-byte vertex has no padding.
bool sameVertex(const TerrainVertex& a, const TerrainVertex& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(TerrainMapTest, HomeOfGlobalCoordinates) {
  // Map of 3 x 3 sectors; each row: global x, expected block column, local x.
  TerrainMap map = makeMap(3, 3);
  // Column 32 stays in sector 0 as its local 32, and 33 is the first one at home in sector 1, as
  // local 1.
  struct Case { int32_t x; uint32_t sector; int32_t local; } cases[] = {
      {0, 0, 0}, {31, 0, 31}, {32, 0, 32}, {33, 1, 1}, {64, 1, 32}, {65, 2, 1}, {96, 2, 32}};
  for (const Case& c : cases) {
    ASSERT_EQ(setVertex(map, c.x, 5, 0, vertexWithHeight(static_cast<uint16_t>(c.x + 1))), 0);
    const SectorBlock& home = map.sectors[c.sector];
    // The unary plus makes a plain value of the packed field, since EXPECT_EQ takes references and
    // a packed field cannot be bound to one.
    EXPECT_EQ(+home.groundLayer[5 * 33 + c.local].height, c.x + 1) << "x = " << c.x;
    // The same cases along y: one sector down is three blocks on, and the local index now counts
    // rows of 33 cells.
    ASSERT_EQ(setVertex(map, 5, c.x, 0, vertexWithHeight(static_cast<uint16_t>(c.x + 100))), 0);
    EXPECT_EQ(+map.sectors[c.sector * 3].groundLayer[c.local * 33 + 5].height, c.x + 100) << "y = " << c.x;
  }
}

TEST(TerrainMapTest, SeamCornerWritesFourCopiesAndWaterMarksThem) {
  TerrainMap map = makeMap(2, 2);
  TerrainVertex v = vertexWithHeight(777);
  // Vertex (32, 32) is the last cell of block 0, starts the last row of block 1, ends the first
  // row of block 2 and is cell 0 of block 3.
  ASSERT_EQ(setVertex(map, 32, 32, 0, v), 0);
  EXPECT_TRUE(sameVertex(map.sectors[0].groundLayer[32 * 33 + 32], v));
  EXPECT_TRUE(sameVertex(map.sectors[1].groundLayer[32 * 33 + 0], v));
  EXPECT_TRUE(sameVertex(map.sectors[2].groundLayer[0 * 33 + 32], v));
  EXPECT_TRUE(sameVertex(map.sectors[3].groundLayer[0], v));
  // Ground writes leave the water flag as sizing made it.
  for (int b = 0; b < 4; ++b) EXPECT_EQ(map.sectors[b].waterFlag, 0);

  ASSERT_EQ(setVertex(map, 32, 32, 2, v), 0);  // any non-zero layer is water
  EXPECT_TRUE(sameVertex(map.sectors[0].waterLayer[32 * 33 + 32], v));
  EXPECT_TRUE(sameVertex(map.sectors[1].waterLayer[32 * 33 + 0], v));
  EXPECT_TRUE(sameVertex(map.sectors[2].waterLayer[0 * 33 + 32], v));
  EXPECT_TRUE(sameVertex(map.sectors[3].waterLayer[0], v));
  for (int b = 0; b < 4; ++b) EXPECT_EQ(map.sectors[b].waterFlag, 3);
}

TEST(TerrainMapTest, MapEdgesWriteOnlyTheCopiesThatExist) {
  TerrainMap map = makeMap(2, 2);
  int32_t last = static_cast<int32_t>(map.vertsX) - 1;
  // With `last` at 64, (32, 64) has its home in block 2 and a copy in block 3, (64, 32) is in
  // blocks 1 and 3, and (64, 64) is in block 3 alone.
  struct Case { int32_t x, y; int copies; } cases[] = {{32, last, 2}, {last, 32, 2}, {last, last, 1}, {5, 7, 1}};
  for (const Case& c : cases) {
    TerrainMap m = makeMap(2, 2);
    ASSERT_EQ(setVertex(m, c.x, c.y, 1, vertexWithHeight(9)), 0);
    int wet = 0;
    // A water write flags each block it touches, so the flagged blocks count the copies.
    for (int b = 0; b < 4; ++b) wet += m.sectors[b].waterFlag == 3;
    EXPECT_EQ(wet, c.copies) << c.x << "," << c.y;
  }
}

TEST(TerrainMapTest, OutsideTheMapNothingIsReadOrWritten) {
  TerrainMap map = makeMap(1, 1);
  TerrainVertex out = vertexWithHeight(1234);
  // One past the end: the columns and rows of this map run from 0 to 32.
  int32_t n = static_cast<int32_t>(map.vertsX);
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {n, 0}, {0, n}, {INT32_MIN, INT32_MAX}}) {
    EXPECT_EQ(getVertex(map, x, y, 0, &out), -1);
    EXPECT_EQ(out.height, 1234);
    EXPECT_EQ(setVertex(map, x, y, 1, out), -1);
  }
  // The refused writes went to the water layer, so a stray one would have set this flag.
  EXPECT_EQ(map.sectors[0].waterFlag, 0);
}

TEST(TerrainMapTest, MapWithoutSectorsHasNoAddressableVertex) {
  TerrainMap map = makeMap(0, 3);
  // Column 0 is therefore within vertsX, and it is the null `sectors` that makes the calls below
  // refuse.
  EXPECT_EQ(map.vertsX, 1u);
  TerrainVertex v{};
  EXPECT_EQ(getVertex(map, 0, 0, 0, &v), -1);
  EXPECT_EQ(setVertex(map, 0, 0, 0, v), -1);
}

TEST(TerrainMapTest, ReadsComeFromTheHomeCopyUntilAWriteMakesThemEqual) {
  TerrainMap map = makeMap(2, 1);
  // Written straight into the cells so that home and seam copy disagree, which setVertex would not
  // allow.
  map.sectors[0].groundLayer[3 * 33 + 32] = vertexWithHeight(10);
  map.sectors[1].groundLayer[3 * 33 + 0] = vertexWithHeight(20);
  TerrainVertex v{};
  ASSERT_EQ(getVertex(map, 32, 3, 0, &v), 0);
  EXPECT_EQ(+v.height, 10);
  setVertex(map, 32, 3, 0, vertexWithHeight(30));
  EXPECT_EQ(+map.sectors[1].groundLayer[3 * 33].height, 30);
}

TEST(TerrainMapTest, ResetSectorWaterGivesDefaultsAndKeepsTheRest) {
  // Without tile codes the default tile is 0; with them it comes from the first code.
  for (uint32_t codes : {0u, 2u}) {
    TerrainMap map = makeMap(1, 1);
    map.tileCodeCount = codes;
    map.tileCodes.assign(codes, 0xC0001234u);
    SectorBlock& b = map.sectors[0];
    b.waterFlag = 1;
    b.groundLayer[7] = vertexWithHeight(5);
    b.groundTiles[9] = 99;
    b.waterLayer[100] = vertexWithHeight(6);
    resetSectorWater(map, 0);
    TerrainVertex w{};
    // Vertex (1, 3) is cell 3 * 33 + 1 = 100, the water cell changed above.
    getVertex(map, 1, 3, 1, &w);
    EXPECT_EQ(firstWord(w), 0u);
    EXPECT_EQ(+w.normal, packedUpNormal);
    EXPECT_EQ(+b.waterTiles[17], codes ? 0x1234 : 0);
    EXPECT_EQ(+b.waterIds[255], -1);
    EXPECT_EQ(b.waterFlag, 1);
    EXPECT_EQ(+b.groundLayer[7].height, 5);
    EXPECT_EQ(+b.groundTiles[9], 99);
  }
}

TEST(TerrainMapTest, TileOfASeamVertexIsInTheSectorThatBeginsThere) {
  TerrainMap map = makeMap(2, 2);
  uint64_t block = 0;
  int32_t tile = 0;
  // Tiles do not follow the vertex home rule: column 32 opens block 1 here, though the vertex
  // itself is at home in block 0.
  tileOf(map, 32, 0, &block, &tile);
  EXPECT_EQ(block, 1u);
  EXPECT_EQ(tile, 0);
  // Row 63 is local row 31 of the second sector row, hence block 2, and 31 / 2 gives tile row and
  // column 15.
  tileOf(map, 31, 63, &block, &tile);
  EXPECT_EQ(block, 2u);
  EXPECT_EQ(tile, 15 * 16 + 15);
}

TEST(TerrainMapTest, FirstWordPacksOffsetsAndHeight) {
  // The offset -1 must become the byte FF without its sign spreading into the higher bits.
  EXPECT_EQ(firstWord(TerrainVertex{-1, 2, 0x12AB, 0}), 0x12AB02FFu);
}

}  // namespace

TEST(TerrainMapTest, SizeMapSetsEveryCountOrRefusesWithItsCode) {
  // `code` is 0 for success, 1 for kTooManySectors and 2 for kTooLarge.
  struct Case { uint32_t sx, sy; int code; uint32_t vertsX, vertsY; bool blocks; } cases[] = {
      {3, 2, 0, 97, 65, true},
      {0, 5, 0, 1, 161, false},
      {4, 0, 0, 129, 1, false},
      {kMaxSectorsPerAxis + 1, 1, 1, 0, 0, false},  // the last coordinate would pass INT32_MAX
      {1, kMaxSectorsPerAxis + 1, 1, 0, 0, false},
      {kMaxSectorsPerAxis, kMaxSectorsPerAxis, 2, 0, 0, false},  // bytes past 64 bits
  };
  for (const Case& c : cases) {
    TerrainMap map = makeMap(1, 1);  // sized before: nothing of it may stay
    const Status sized = sizeMap(map, c.sx, c.sy);
    EXPECT_EQ(sized.ok(), c.code == 0) << c.sx << " x " << c.sy;
    if (!sized.ok()) {
      EXPECT_EQ(sized.failure().code, c.code == 1 ? FailureCode::kTooManySectors : FailureCode::kTooLarge);
      EXPECT_FALSE(sized.reason().empty());
    }
    // The counts asked for are stored even when sizing is refused; the vertex sizes are then 0.
    EXPECT_EQ(map.sectorsX, c.sx);
    EXPECT_EQ(map.sectorsY, c.sy);
    EXPECT_EQ(map.vertsX, c.vertsX) << c.sx << " x " << c.sy;
    EXPECT_EQ(map.vertsY, c.vertsY) << c.sx << " x " << c.sy;
    EXPECT_EQ(map.sectors != nullptr, c.blocks) << c.sx << " x " << c.sy;
    if (c.blocks) {
      EXPECT_EQ(map.sectorStorage.size(), uint64_t{c.sx} * c.sy * sizeof(SectorBlock));
    }
  }
  // The last coordinate at the limit is 67108863 * 32 = 2147483616, and one more sector would pass
  // INT32_MAX.
  EXPECT_EQ(uint64_t{kMaxSectorsPerAxis} * 32, uint64_t{INT32_MAX} - 31);
}

TEST(TerrainMapTest, AMovedMapTakesItsBlocksAlong) {
  TerrainMap map = makeMap(2, 1);
  // Column 40 is local 8 of sector 1, so the vertex lies beyond the first block.
  ASSERT_EQ(setVertex(map, 40, 3, 0, vertexWithHeight(4242)), 0);
  const SectorBlock* blocks = map.sectors;
  TerrainMap moved = std::move(map);
  EXPECT_EQ(map.sectors, nullptr);  // what a move leaves is the point
  EXPECT_EQ(moved.sectors, blocks);
  TerrainVertex v{};
  EXPECT_EQ(getVertex(moved, 40, 3, 0, &v), 0);
  EXPECT_EQ(+v.height, 4242);
  // Assigning to the emptied map shows that it can be filled again, with the blocks still at the
  // same address.
  map = std::move(moved);
  EXPECT_EQ(map.sectors, blocks);
  EXPECT_EQ(moved.sectors, nullptr);
}
