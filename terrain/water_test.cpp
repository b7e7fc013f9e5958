#include "map/vertex_rows.h"
#include "terrain/water.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "map/terrain_map.h"
#include "terrain/ground_heightmap.h"

namespace {

struct Bgr {
  uint8_t b, g, r;
};

struct Pixel {
  uint32_t x, y;
  Bgr bgr;
};

class WaterTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "/water_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A loaded-looking map: every sector dry, with the default water data.
  void makeMap(uint32_t sectorsX, uint32_t sectorsY, std::vector<uint32_t> tileCodes = {0x0042}) {
    std::string err;
    ASSERT_TRUE(sizeMap(map_, sectorsX, sectorsY).ok());
    map_.tileCodes = std::move(tileCodes);
    map_.tileCodeCount = static_cast<uint32_t>(map_.tileCodes.size());
    for (uint64_t b = 0; b < sectorCount(map_); ++b) resetSectorWater(map_, b);
  }

  // A black bitmap of the given size with a few pixels set, written to disk.
  std::string writeBitmap(const std::string& name, uint32_t width, uint32_t height,
                          const std::vector<Pixel>& pixels) {
    RgbImage image;
    resizeImage(image, width, height);
    for (const Pixel& p : pixels) {
      uint8_t* at = image.row(p.y) + 3 * p.x;
      at[0] = p.bgr.b;
      at[1] = p.bgr.g;
      at[2] = p.bgr.r;
    }
    std::string path = dir_ + "/" + name;
    std::string err;
    EXPECT_EQ(writeBmp(image, path, &err), 0) << err;
    return path;
  }

  RgbImage readBack(const std::string& path) {
    RgbImage image;
    std::string err;
    EXPECT_EQ(readBmp(image, path, &err), 0) << err;
    return image;
  }

  std::vector<uint8_t> snapshot() const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(map_.sectors);
    return std::vector<uint8_t>(bytes, bytes + sectorCount(map_) * sizeof(SectorBlock));
  }

  // Copies of packed fields: a reference to one would be misaligned.
  int16_t idWord(uint64_t block, int tile) const { return map_.sectors[block].waterIds[tile]; }
  uint16_t tileWord(uint64_t block, int tile) const { return map_.sectors[block].waterTiles[tile]; }
  uint16_t waterCellHeight(uint64_t block, int cell) const {
    return map_.sectors[block].waterLayer[cell].height;
  }

  TerrainVertex water(int32_t x, int32_t y) const {
    TerrainVertex v{};
    EXPECT_EQ(getVertex(map_, x, y, 1, &v), 0);
    return v;
  }
  uint16_t waterHeightAt(int32_t x, int32_t y) const { return water(x, y).height; }

  std::string dir_;
  TerrainMap map_;
};

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(WaterTest, OnlyPureBluePixelsBecomeWater) {
  struct Case {
    Bgr bgr;
    bool water;
    uint16_t height;
  };
  const Case cases[] = {
      {{200, 0, 0}, true, 51200}, {{1, 0, 0}, true, 256},   {{255, 0, 0}, true, 65280},
      {{200, 1, 0}, false, 0},    {{200, 0, 1}, false, 0},  {{0, 0, 0}, false, 0},
      {{0, 0, 9}, false, 0},      {{255, 255, 255}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bgr " << int{c.bgr.b} << "," << int{c.bgr.g} << ","
                                    << int{c.bgr.r});
    freeMap(map_);
    makeMap(1, 1);
    const std::vector<uint8_t> before = snapshot();
    std::string path = writeBitmap("p.bmp", 33, 33, {{5, 7, c.bgr}});
    std::string err;
    ASSERT_EQ(importWater(map_, path, 9, 0, &err), 0) << err;
    if (!c.water) {
      EXPECT_EQ(snapshot(), before);
      continue;
    }
    TerrainVertex v = water(5, 7);
    EXPECT_EQ(v.dx, 0);
    EXPECT_EQ(v.dy, 0);
    EXPECT_EQ(uint16_t{v.height}, c.height);
    EXPECT_EQ(uint32_t{v.normal}, 0xFA1F43E8u);
    EXPECT_EQ(map_.sectors[0].waterFlag, 3);
    // Vertex (5, 7) lies in tile column 2, tile row 3.
    EXPECT_EQ(idWord(0, 3 * 16 + 2), 9);
    EXPECT_EQ(tileWord(0, 3 * 16 + 2), 0x42);
  }
}

TEST_F(WaterTest, ImportLeavesGroundAlone) {
  makeMap(1, 1);
  TerrainVertex ground{3, -4, 0x1234, 0xDEADBEEF};
  ASSERT_EQ(setVertex(map_, 5, 7, 0, ground), 0);
  std::string path = writeBitmap("p.bmp", 33, 33, {{5, 7, {200, 0, 0}}});
  std::string err;
  ASSERT_EQ(importWater(map_, path, 1, 0, &err), 0) << err;
  TerrainVertex v{};
  ASSERT_EQ(getVertex(map_, 5, 7, 0, &v), 0);
  EXPECT_EQ(std::memcmp(&v, &ground, sizeof v), 0);
}

// The last column and row that both the map and the bitmap cover change their
// water vertex but own no tile word; pixels past the map are ignored.
TEST_F(WaterTest, LastCoveredColumnAndRowStampNoTile) {
  struct Case {
    uint32_t width, height, x, y;
    bool tile;
  };
  const Case cases[] = {
      {65, 65, 64, 10, false},  // vertex column vertsX - 1
      {65, 65, 10, 64, false},  // vertex row vertsY - 1
      {65, 65, 64, 64, false},
      {20, 30, 19, 5, false},   // last bitmap column
      {20, 30, 5, 29, false},   // last bitmap row
      {70, 70, 64, 3, false},   // bitmap wider than the map
      {20, 30, 18, 28, true},   // one before both: stamps
      {65, 65, 63, 63, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.x << "," << c.y);
    freeMap(map_);
    makeMap(2, 2);
    std::string path = writeBitmap("p.bmp", c.width, c.height, {{c.x, c.y, {77, 0, 0}}});
    std::string err;
    ASSERT_EQ(importWater(map_, path, 5, 0, &err), 0) << err;
    EXPECT_EQ(waterHeightAt(static_cast<int32_t>(c.x), static_cast<int32_t>(c.y)), 77 * 256);
    int stamped = 0;
    for (uint64_t b = 0; b < 4; ++b) {
      for (int t = 0; t < kTileWords; ++t) stamped += map_.sectors[b].waterIds[t] == 5;
    }
    EXPECT_EQ(stamped, c.tile ? 1 : 0);
  }

  // A pixel beyond the vertex grid changes nothing at all.
  freeMap(map_);
  makeMap(2, 2);
  std::vector<uint8_t> before = snapshot();
  std::string path = writeBitmap("far.bmp", 70, 70, {{65, 3, {77, 0, 0}}, {3, 66, {77, 0, 0}}});
  std::string err;
  ASSERT_EQ(importWater(map_, path, 5, 0, &err), 0) << err;
  EXPECT_EQ(snapshot(), before);
}

// A seam vertex is copied into every sector that shares it, each of which is
// marked wet, while its tile is that of the sector beginning at the seam.
TEST_F(WaterTest, SeamVertexMarksEverySectorSharingIt) {
  makeMap(2, 2);
  std::string path = writeBitmap("p.bmp", 65, 65, {{32, 32, {10, 0, 0}}});
  std::string err;
  ASSERT_EQ(importWater(map_, path, 6, 0, &err), 0) << err;
  for (uint64_t b = 0; b < 4; ++b) EXPECT_EQ(map_.sectors[b].waterFlag, 3) << "block " << b;
  EXPECT_EQ(waterCellHeight(0, 32 * 33 + 32), 2560);
  EXPECT_EQ(waterCellHeight(1, 32 * 33 + 0), 2560);
  EXPECT_EQ(waterCellHeight(2, 0 * 33 + 32), 2560);
  EXPECT_EQ(waterCellHeight(3, 0), 2560);
  EXPECT_EQ(idWord(3, 0), 6);
  EXPECT_EQ(idWord(0, 255), -1);
  EXPECT_EQ(idWord(1, 15 * 16), -1);
  EXPECT_EQ(idWord(2, 15), -1);
}

TEST_F(WaterTest, WaterIdAndTileCodeConversions) {
  struct Case {
    int32_t waterId, tileCodeIndex;
    std::vector<uint32_t> tileCodes;
    int16_t id;
    uint16_t tile;
  };
  const Case cases[] = {
      {-5, 0, {0x11}, 0, 0x11},
      {70000, 0, {0x11}, 4464, 0x11},
      {65535, 0, {0x11}, -1, 0x11},
      {32768, 0, {0x11}, -32768, 0x11},
      {7, -3, {0x2222, 0x3333}, 7, 0x2222},
      {7, 0, {}, 7, 0},
      {7, 1, {0x2222, 0xC0001234}, 7, 0x1234},
      {7, 0, {0xFFFFFFFF}, 7, 0x3FFF},
      {7, 2, {0x2222, 0x3333}, 7, 0},
      {7, INT32_MAX, {0x2222}, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.waterId << " index " << c.tileCodeIndex);
    freeMap(map_);
    makeMap(1, 1, c.tileCodes);
    // Distinct starting words, so that a stored 0 shows.
    map_.sectors[0].waterIds[0] = 0x5555;
    map_.sectors[0].waterTiles[0] = 0x2AAA;
    std::string path = writeBitmap("p.bmp", 33, 33, {{1, 1, {50, 0, 0}}});
    std::string err;
    ASSERT_EQ(importWater(map_, path, c.waterId, c.tileCodeIndex, &err), 0) << err;
    EXPECT_EQ(idWord(0, 0), c.id);
    EXPECT_EQ(tileWord(0, 0), c.tile);
  }
}

TEST_F(WaterTest, RefusedBitmapLeavesMapUnchanged) {
  makeMap(1, 1);
  const std::vector<uint8_t> before = snapshot();
  std::string err;
  EXPECT_EQ(importWater(map_, dir_ + "/missing.bmp", 1, 0, &err), -1);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(snapshot(), before);

  std::string bad = dir_ + "/bad.bmp";
  std::ofstream(bad, std::ios::binary) << std::string(60, 'x');
  err.clear();
  EXPECT_EQ(importWater(map_, bad, 1, 0, &err), -1);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(snapshot(), before);
}

// Export fixture: ground height and water height differ at every vertex, so a
// pixel tells which layer, and which vertex, it was drawn from.
class WaterExportTest : public WaterTest {
 protected:
  static uint16_t groundHeight(uint32_t x, uint32_t y) {
    return static_cast<uint16_t>((((x + 2 * y) % 200) << 8) | 0xAB);
  }
  static uint16_t waterHeight(uint32_t x, uint32_t y) {
    return static_cast<uint16_t>((((3 * x + y) % 50 + 201) << 8) | 0x55);
  }

  void fill(uint32_t sectorsX, uint32_t sectorsY) {
    makeMap(sectorsX, sectorsY);
    for (uint32_t y = 0; y < map_.vertsY; ++y) {
      for (uint32_t x = 0; x < map_.vertsX; ++x) {
        const auto gx = static_cast<int32_t>(x), gy = static_cast<int32_t>(y);
        ASSERT_EQ(setVertex(map_, gx, gy, 0, {0, 0, groundHeight(x, y), 0}), 0);
        ASSERT_EQ(setVertex(map_, gx, gy, 1, {0, 0, waterHeight(x, y), packedUpNormal}), 0);
      }
    }
  }

  // Checks every pixel: blue water drawn from the water vertex (x, y) inside
  // the listed rectangles, gray ground everywhere else.
  struct Rect {
    uint32_t x0, y0, x1, y1;  // inclusive
  };
  void expectPicture(const std::string& path, const std::vector<Rect>& waterRects) {
    RgbImage image = readBack(path);
    ASSERT_EQ(image.width, map_.vertsX);
    ASSERT_EQ(image.height, map_.vertsY);
    int wrong = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) {
        bool isWater = false;
        for (const Rect& r : waterRects) {
          isWater |= x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
        }
        Bgr want{};
        if (isWater) {
          want = {static_cast<uint8_t>(waterHeight(x, y) >> 8), 0, 0};
        } else {
          auto g = static_cast<uint8_t>(groundHeight(x, y) >> 8);
          want = {g, g, g};
        }
        const uint8_t* got = image.row(y) + 3 * x;
        if (got[0] != want.b || got[1] != want.g || got[2] != want.r) {
          if (++wrong <= 5) {
            ADD_FAILURE() << "pixel " << x << "," << y << ": got " << int{got[0]} << ","
                          << int{got[1]} << "," << int{got[2]} << " want " << int{want.b} << ","
                          << int{want.g} << "," << int{want.r};
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
};

TEST_F(WaterExportTest, DrawsSelectedIdsOnlyInWetSectors) {
  fill(2, 2);
  // Block 2 (sector column 0, row 1) is dry; the others are wet.
  map_.sectors[2].waterFlag = 0;
  auto stamp = [&](uint64_t block, int tileRow, int tileCol, int16_t id) {
    map_.sectors[block].waterIds[tileRow * 16 + tileCol] = id;
  };
  stamp(0, 0, 0, 3);       // x 0-1, y 0-1
  stamp(0, 1, 1, 5);       // x 2-3, y 2-3
  stamp(0, 0, 6, 32767);   // x 12-13, y 0-1
  stamp(0, 0, 7, -32768);  // 0x8000: never water
  stamp(0, 15, 0, 3);      // x 0-1, y 30-31; row 32 takes block 2's tile
  stamp(1, 0, 0, 3);       // x 32-33, y 0-1: the seam column takes this tile
  stamp(2, 0, 0, 3);       // dry sector: gray whatever it holds
  stamp(3, 15, 15, 3);     // x 62-63, y 62-63, and by clamping column and row 64
  // Seam vertex (32, 0): its home copy is in block 0; block 1's copy is a
  // decoy that must not be drawn.
  map_.sectors[1].waterLayer[0].height = 0x0101;

  std::string err;
  const std::string one = dir_ + "/one.bmp";
  ASSERT_EQ(exportWater(map_, one, 3, &err), 0);
  EXPECT_TRUE(err.empty()) << err;
  const std::vector<Rect> idThree = {
      {0, 0, 1, 1}, {0, 30, 1, 31}, {32, 0, 33, 1}, {62, 62, 64, 64}};
  expectPicture(one, idThree);

  const std::string all = dir_ + "/all.bmp";
  ASSERT_EQ(exportWater(map_, all, -1, &err), 0);
  std::vector<Rect> every = idThree;
  every.push_back({2, 2, 3, 3});
  every.push_back({12, 0, 13, 1});
  expectPicture(all, every);

  // The id compared is the full 32-bit request: 70000 is not the stored 4464.
  stamp(0, 0, 0, 4464);
  const std::string wide = dir_ + "/wide.bmp";
  ASSERT_EQ(exportWater(map_, wide, 70000, &err), 0);
  expectPicture(wide, {});
  ASSERT_EQ(exportWater(map_, wide, 4464, &err), 0);
  expectPicture(wide, {{0, 0, 1, 1}});
}

TEST_F(WaterExportTest, LastColumnAndRowUseTheTilesBeforeThem) {
  fill(1, 1);
  map_.sectors[0].waterFlag = 3;
  map_.sectors[0].waterIds[15] = 1;             // tile row 0, column 15
  map_.sectors[0].waterIds[15 * 16] = 1;        // tile row 15, column 0
  map_.sectors[0].waterIds[15 * 16 + 15] = 1;   // last tile
  std::string err;
  const std::string path = dir_ + "/w.bmp";
  ASSERT_EQ(exportWater(map_, path, 1, &err), 0);
  expectPicture(path, {{30, 0, 32, 1}, {0, 30, 1, 32}, {30, 30, 32, 32}});
}

TEST_F(WaterExportTest, LowWaterIsDrawnBlack) {
  fill(1, 1);
  map_.sectors[0].waterFlag = 3;
  map_.sectors[0].waterIds[0] = 0;
  ASSERT_EQ(setVertex(map_, 1, 0, 1, {0, 0, 0x00FF, packedUpNormal}), 0);
  std::string err;
  const std::string path = dir_ + "/w.bmp";
  ASSERT_EQ(exportWater(map_, path, 0, &err), 0);
  RgbImage image = readBack(path);
  const uint8_t* at = image.row(0) + 3;
  EXPECT_EQ(at[0], 0);
  EXPECT_EQ(at[1], 0);
  EXPECT_EQ(at[2], 0);
  // Reimporting that picture takes the black pixel for no water.
  ASSERT_EQ(importWater(map_, path, 0, 0, &err), 0) << err;
  EXPECT_EQ(waterHeightAt(1, 0), 0x00FF);
  EXPECT_EQ(waterHeightAt(0, 0), waterHeight(0, 0) & 0xFF00);
}

TEST_F(WaterExportTest, AfterRemovalTheExportIsTheGround) {
  fill(2, 2);
  for (uint64_t b = 0; b < 4; ++b) {
    map_.sectors[b].waterFlag = 3;
    for (int t = 0; t < kTileWords; ++t) map_.sectors[b].waterIds[t] = 0;
  }
  const std::vector<uint8_t> before = snapshot();
  removeWater(map_);
  std::vector<uint8_t> after = snapshot();
  for (uint64_t b = 0; b < 4; ++b) {
    EXPECT_EQ(map_.sectors[b].waterFlag, 0);
    after[b * sizeof(SectorBlock)] = 3;  // the flag is the block's first byte
  }
  EXPECT_EQ(after, before) << "only the flags may change";

  std::string err;
  const std::string waterPath = dir_ + "/w.bmp", groundPath = dir_ + "/g.bmp";
  ASSERT_EQ(exportWater(map_, waterPath, -1, &err), 0);
  expectPicture(waterPath, {});
  ASSERT_EQ(exportGround(map_, groundPath, &err), 0);
  EXPECT_EQ(fileBytes(waterPath), fileBytes(groundPath));
}

// After a removal, an import that marks a sector again brings back the water
// it held before, beside the new water.
TEST_F(WaterExportTest, ReimportRevivesOldWater) {
  fill(2, 1);
  map_.sectors[0].waterIds[0] = 4;  // old water at x 0-1, y 0-1
  removeWater(map_);
  std::string err;
  std::string path = writeBitmap("p.bmp", 65, 33, {{20, 20, {9, 0, 0}}});
  ASSERT_EQ(importWater(map_, path, 4, 0, &err), 0) << err;
  EXPECT_EQ(map_.sectors[0].waterFlag, 3);
  EXPECT_EQ(map_.sectors[1].waterFlag, 0);
  const std::string out = dir_ + "/w.bmp";
  ASSERT_EQ(exportWater(map_, out, 4, &err), 0);
  RgbImage image = readBack(out);
  EXPECT_EQ(image.row(0)[0], waterHeight(0, 0) >> 8);
  EXPECT_EQ(image.row(0)[1], 0);
  EXPECT_EQ(image.row(20)[60], 9);
  EXPECT_EQ(image.row(20)[61], 0);
}

TEST_F(WaterTest, UnwritableExportStillReturnsZero) {
  makeMap(1, 1);
  std::string err;
  EXPECT_EQ(exportWater(map_, dir_ + "/no/such/dir/w.bmp", -1, &err), 0);
  EXPECT_FALSE(err.empty());
}

TEST_F(WaterTest, MapWithoutSectorsExportsBlackAndImportsNothing) {
  makeMap(0, 3);
  ASSERT_EQ(map_.vertsX, 1u);
  ASSERT_EQ(map_.vertsY, 97u);
  std::string err;
  const std::string path = dir_ + "/w.bmp";
  ASSERT_EQ(exportWater(map_, path, -1, &err), 0);
  EXPECT_TRUE(err.empty()) << err;
  RgbImage image = readBack(path);
  EXPECT_EQ(image.width, 1u);
  EXPECT_EQ(image.height, 97u);
  EXPECT_EQ(image.pixels, std::vector<uint8_t>(3 * 97, 0));

  std::string in = writeBitmap("in.bmp", 4, 4, {{0, 0, {9, 0, 0}}, {0, 1, {9, 0, 0}}});
  EXPECT_EQ(importWater(map_, in, 1, 0, &err), 0) << err;
  removeWater(map_);
}

}  // namespace
