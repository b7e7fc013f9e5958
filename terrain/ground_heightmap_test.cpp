#include "map/vertex_rows.h"
#include "terrain/ground_heightmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "terrain/rebuild_normals.h"
#include "testing/map_generator.h"
#include "testing/test_files.h"
#include "testing/test_maps.h"

namespace {

// Pixel (x, y) gets blue x, green y, red x + y: the gray differs across the map.
std::string writePattern(const TempDir& dir, uint32_t width, uint32_t height) {
  RgbImage image;
  resizeImage(image, width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = image.row(y) + 3 * x;
      px[0] = static_cast<uint8_t>(x * 5);
      px[1] = static_cast<uint8_t>(y * 7);
      px[2] = static_cast<uint8_t>(x + y);
    }
  std::string path = dir.file("pattern.bmp"), err;
  EXPECT_EQ(writeBmp(image, path, &err), 0) << err;
  return path;
}

TEST(ImportGround, GrayIsTheMeanOfTheChannelsTimes256) {
  TempDir dir;
  RgbImage image;
  resizeImage(image, 3, 1);
  const uint8_t pixels[9] = {10, 20, 30, 255, 255, 254, 255, 255, 255};
  std::memcpy(image.row(0), pixels, sizeof pixels);
  std::string path = dir.file("gray.bmp"), err;
  ASSERT_EQ(writeBmp(image, path, &err), 0) << err;

  TerrainMap map;
  makeTestMap(map, 1, 1);
  ASSERT_EQ(importGround(map, path, &err), 0) << err;
  const uint16_t expected[3] = {5120, 65024, 65280};  // gray 20, 254 (764 div 3), 255
  for (uint32_t x = 0; x < 3; ++x) {
    TerrainVertex v = groundVertexAt(map, x, 0);
    EXPECT_EQ(v.height, expected[x]) << x;
    EXPECT_EQ(v.dx, 0);
    EXPECT_EQ(v.dy, 0);
  }
}

// Whatever the bitmap covers, the result is the map with the covered ground
// vertices set (seam copies included) and every ground normal rebuilt; the
// water, tiles and flags and the vertices beyond the bitmap stay.
TEST(ImportGround, ChangesTheCoveredVerticesAndRebuildsEveryNormal) {
  struct Case {
    uint32_t width, height;
  };
  // Smaller than the 65 x 65 grid and across its seams, larger, no rows, no columns.
  for (Case c : {Case{40, 35}, Case{70, 66}, Case{5, 0}, Case{0, 9}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    TempDir dir;
    std::string path = writePattern(dir, c.width, c.height), err;
    TerrainMap map, expected, before;
    makeTestMap(map, 2, 2);
    makeTestMap(expected, 2, 2);
    makeTestMap(before, 2, 2);
    for (uint32_t y = 0; y < std::min(c.height, expected.vertsY); ++y)
      for (uint32_t x = 0; x < std::min(c.width, expected.vertsX); ++x) {
        TerrainVertex v = groundVertexAt(expected, x, y);
        v.dx = v.dy = 0;
        v.height = static_cast<uint16_t>(((x * 5 % 256) + (y * 7 % 256) + (x + y) % 256) / 3 * 256);
        setVertex(expected, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, v);
      }
    rebuildNormals(expected);
    ASSERT_FALSE(sameBlocks(expected, before)) << "the rebuild must be visible";

    ASSERT_EQ(importGround(map, path, &err), 0) << err;
    EXPECT_TRUE(sameBlocks(map, expected));
    // Spot checks that do not lean on the comparison above.
    if (c.width > 40) {
      EXPECT_EQ(map.sectors[1].groundLayer[0].height, groundVertexAt(map, 32, 0).height) << "seam copy";
      EXPECT_EQ(groundVertexAt(map, 64, 64).height, (64 * 5 % 256 + 64 * 7 % 256 + 128) / 3 * 256);
    } else {
      EXPECT_EQ(firstWord(groundVertexAt(map, 64, 64)), firstWord(groundVertexAt(before, 64, 64)));
    }
  }
}

TEST(ImportGround, RefusedBitmapLeavesTheMapAlone) {
  TempDir dir;
  std::vector<uint8_t> bad(60, 0);
  bad[0] = 'B';
  bad[1] = 'M';
  bad[14] = 124;  // a colour-space header
  ASSERT_TRUE(writeBytes(dir.file("v5.bmp"), bad));
  TerrainMap map, before;
  makeTestMap(map, 1, 2);
  makeTestMap(before, 1, 2);
  for (const std::string& path : {dir.file("v5.bmp"), dir.file("missing.bmp")}) {
    std::string err;
    EXPECT_EQ(importGround(map, path, &err), -1);
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(sameBlocks(map, before));
  }
}

TEST(ExportGround, OnePixelPerVertexWithTheHighByte) {
  TempDir dir;
  TerrainMap map;
  makeTestMap(map, 1, 1);
  TerrainVertex v = groundVertexAt(map, 1, 0);
  v.height = 0x12AB;
  setVertex(map, 1, 0, 0, v);
  std::string path = dir.file("out.bmp"), err;
  ASSERT_EQ(exportGround(map, path, &err), 0) << err;

  // 33 rows of 99 bytes and 1 padding byte; vertex row 0 is the top row,
  // stored last.
  std::vector<uint8_t> file = readBytes(path);
  ASSERT_EQ(file.size(), 3354u);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(file[54 + 32 * 100 + 3 + c], 0x12);

  RgbImage image;
  ASSERT_EQ(readBmp(image, path, &err), 0) << err;
  ASSERT_EQ(image.width, 33u);
  ASSERT_EQ(image.height, 33u);
  for (uint32_t y = 0; y < 33; ++y)
    for (uint32_t x = 0; x < 33; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(image.row(y)[3 * x + c], groundVertexAt(map, x, y).height >> 8);

  // Importing it again keeps the high bytes and clears the offsets.
  TerrainMap before;
  makeTestMap(before, 1, 1);
  ASSERT_EQ(importGround(map, path, &err), 0) << err;
  EXPECT_EQ(groundVertexAt(map, 1, 0).height, 0x1200);
  for (uint32_t y = 0; y < 33; ++y)
    for (uint32_t x = 0; x < 33; ++x) {
      if (x == 1 && y == 0) continue;
      TerrainVertex now = groundVertexAt(map, x, y);
      ASSERT_EQ(now.height, groundVertexAt(before, x, y).height & 0xFF00);
      ASSERT_EQ(now.dx, 0);
      ASSERT_EQ(now.dy, 0);
    }
}

TEST(ExportGround, FailureIsReportedOnlyInErr) {
  TempDir dir;
  TerrainMap map;
  makeTestMap(map, 1, 1);
  std::string err;
  EXPECT_EQ(exportGround(map, dir.file("no/such/dir.bmp"), &err), 0);
  EXPECT_FALSE(err.empty());
}

TEST(ExportGround, MapWiderThan256SectorsIsNotImportedAgain) {
  TempDir dir;
  TerrainMap map;
  std::string err;
  ASSERT_TRUE(sizeMap(map, 257, 1).ok());
  std::string path = dir.file("wide.bmp");
  ASSERT_EQ(exportGround(map, path, &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(importGround(map, path, &err), -1);
  EXPECT_NE(err.find("8225"), std::string::npos) << err;
}

}  // namespace
