#include "terrain/ground_heightmap16.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "image/bmp_file.h"
#include "image/gray16_image.h"
#include "image/pgm_file.h"
#include "image/rgb_image.h"
#include "terrain/ground_heightmap.h"
#include "terrain/rebuild_normals.h"
#include "tools/map_generator.h"
#include "testing/test_files.h"
#include "testing/test_maps.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What an import of heights `heightAt` over a width x height raster must
// make of `map`: covered vertices with that height and offsets 0, then every
// ground normal rebuilt.
template <typename HeightAt>
void applyByHand(TerrainMap& map, uint32_t width, uint32_t height, HeightAt heightAt) {
  for (uint32_t y = 0; y < std::min(height, map.vertsY); ++y)
    for (uint32_t x = 0; x < std::min(width, map.vertsX); ++x) {
      TerrainVertex v = groundVertexAt(map, x, y);
      v.dx = v.dy = 0;
      v.height = heightAt(x, y);
      setVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, v);
    }
  rebuildNormals(map);
}

// A 16-bit PGM built byte by byte, most significant byte first.
Bytes pgm16(uint32_t width, uint32_t height, uint16_t (*sample)(uint32_t, uint32_t)) {
  const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
  Bytes b(header.begin(), header.end());
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      b.push_back(static_cast<uint8_t>(sample(x, y) >> 8));
      b.push_back(static_cast<uint8_t>(sample(x, y)));
    }
  return b;
}

uint16_t pattern(uint32_t x, uint32_t y) { return static_cast<uint16_t>(x * 977u + y * 30011u + 5u); }

// A map wider than 256 sectors: its gray BMP could not be read back.
TEST(Ground16, ExportThenImportKeepsEveryHeight) {
  TempDir dir;
  TerrainMap source, map, expected;
  makeTestMap(source, 257, 1, 3, /*hills=*/false);
  makeTestMap(map, 257, 1, 9);
  makeTestMap(expected, 257, 1, 9);
  const std::string path = dir.file("heights.pgm");
  std::string err;
  ASSERT_EQ(exportGround16(source, path, &err), 0);
  ASSERT_EQ(err, "");
  EXPECT_EQ(readBytes(path).size(), std::string("P5\n8225 33\n65535\n").size() + 2u * 8225 * 33);

  ASSERT_EQ(importGround16(map, path, &err), 0) << err;
  for (uint32_t y = 0; y < map.vertsY; ++y)
    for (uint32_t x = 0; x < map.vertsX; ++x) {
      TerrainVertex v = groundVertexAt(map, x, y);
      ASSERT_EQ(v.height, groundVertexAt(source, x, y).height) << x << "," << y;
      ASSERT_EQ(v.dx, 0);
      ASSERT_EQ(v.dy, 0);
    }
  applyByHand(expected, expected.vertsX, expected.vertsY,
              [&source](uint32_t x, uint32_t y) { return groundVertexAt(source, x, y).height; });
  EXPECT_TRUE(sameBlocks(map, expected)) << "normals rebuilt, water and tiles kept";
  freeMap(source);
  freeMap(map);
  freeMap(expected);
}

// 257 x 257 vertices hold the ramp 0, 1, ..., 65535 row by row, then its
// first 513 values again.
TEST(Ground16, ARampOfAllHeightsGoesInAndComesOutUnchanged) {
  TempDir dir;
  auto ramp = [](uint32_t x, uint32_t y) { return static_cast<uint16_t>(y * 257 + x); };
  const Bytes file = pgm16(257, 257, ramp);
  const std::string in = dir.file("ramp.pgm"), out = dir.file("out.pgm");
  ASSERT_TRUE(writeBytes(in, file));
  TerrainMap map;
  makeTestMap(map, 8, 8);
  std::string err;
  ASSERT_EQ(importGround16(map, in, &err), 0) << err;
  EXPECT_EQ(groundVertexAt(map, 0, 0).height, 0);
  EXPECT_EQ(groundVertexAt(map, 0, 255).height, 65535);  // 255 * 257
  EXPECT_EQ(groundVertexAt(map, 1, 255).height, 0);
  for (uint32_t y = 0; y < 257; ++y)
    for (uint32_t x = 0; x < 257; ++x) ASSERT_EQ(groundVertexAt(map, x, y).height, ramp(x, y)) << x << "," << y;
  ASSERT_EQ(exportGround16(map, out, &err), 0);
  EXPECT_TRUE(readBytes(out) == file);
  freeMap(map);
}

TEST(Ground16, ImportChangesOnlyTheCoveredVertices) {
  struct Case {
    uint32_t width, height;
  };
  // Smaller than the 65 x 65 grid and across its seams, larger, one pixel,
  // one row, one column.
  for (Case c : {Case{40, 35}, Case{70, 66}, Case{1, 1}, Case{65, 1}, Case{1, 65}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    TempDir dir;
    const std::string path = dir.file("p.pgm");
    ASSERT_TRUE(writeBytes(path, pgm16(c.width, c.height, pattern)));
    TerrainMap map, expected, before;
    makeTestMap(map, 2, 2);
    makeTestMap(expected, 2, 2);
    makeTestMap(before, 2, 2);
    applyByHand(expected, c.width, c.height, pattern);

    std::string err;
    ASSERT_EQ(importGround16(map, path, &err), 0) << err;
    EXPECT_TRUE(sameBlocks(map, expected));
    // Spot checks that do not lean on the comparison above.
    EXPECT_EQ(groundVertexAt(map, 0, 0).height, pattern(0, 0));
    if (c.width > 40 && c.height > 40) {
      EXPECT_EQ(map.sectors[1].groundLayer[0].height, pattern(32, 0)) << "seam copy";
      EXPECT_EQ(groundVertexAt(map, 64, 64).height, pattern(64, 64));
    } else {
      EXPECT_EQ(firstWord(groundVertexAt(map, 64, 64)), firstWord(groundVertexAt(before, 64, 64)));
    }
    freeMap(map);
    freeMap(expected);
    freeMap(before);
  }
}

// An 8-bit PGM gives what "/gl" gives for the same gray in a BMP.
TEST(Ground16, EightBitPgmImportsLikeTheGrayBitmap) {
  TempDir dir;
  auto gray = [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 37 + y * 11); };
  const std::string header = "P5\n# 8-bit\n40 35\n255\n";
  Bytes file(header.begin(), header.end());
  RgbImage bitmap;
  resizeImage(bitmap, 40, 35);
  for (uint32_t y = 0; y < 35; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      file.push_back(gray(x, y));
      for (int c = 0; c < 3; ++c) bitmap.row(y)[3 * x + c] = gray(x, y);
    }
  const std::string pgmPath = dir.file("g.pgm"), bmpPath = dir.file("g.bmp");
  std::string err;
  ASSERT_TRUE(writeBytes(pgmPath, file));
  ASSERT_EQ(writeBmp(bitmap, bmpPath, &err), 0) << err;

  TerrainMap fromPgm, fromBmp;
  makeTestMap(fromPgm, 2, 2);
  makeTestMap(fromBmp, 2, 2);
  ASSERT_EQ(importGround16(fromPgm, pgmPath, &err), 0) << err;
  ASSERT_EQ(importGround(fromBmp, bmpPath, &err), 0) << err;
  EXPECT_TRUE(sameBlocks(fromPgm, fromBmp));
  EXPECT_EQ(groundVertexAt(fromPgm, 39, 34).height, gray(39, 34) * 256);
  freeMap(fromPgm);
  freeMap(fromBmp);
}

TEST(Ground16, RefusedFileLeavesTheMapAlone) {
  TempDir dir;
  const std::string text = "P5\n2 1\n1023\n" + std::string("\0\1\2\3", 4);
  const Bytes tenBit(text.begin(), text.end());
  ASSERT_TRUE(writeBytes(dir.file("ten.pgm"), tenBit));
  RgbImage bitmap;
  resizeImage(bitmap, 2, 2);
  std::string err;
  ASSERT_EQ(writeBmp(bitmap, dir.file("a.bmp"), &err), 0) << err;

  TerrainMap map, before;
  makeTestMap(map, 1, 2);
  makeTestMap(before, 1, 2);
  struct Case {
    std::string path;
    const char* message;
  };
  for (const Case& c : {Case{dir.file("ten.pgm"), "maxval is \"1023\""}, Case{dir.file("a.bmp"), "a BMP file"},
                        Case{dir.file("missing.pgm"), "cannot open"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(importGround16(map, c.path, &err), -1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(sameBlocks(map, before));
  }
  freeMap(map);
  freeMap(before);
}

TEST(Ground16, ExportFailureIsReportedOnlyInErr) {
  TempDir dir;
  TerrainMap map;
  makeTestMap(map, 1, 1);
  std::string err;
  EXPECT_EQ(exportGround16(map, dir.file("no/such/dir.pgm"), &err), 0);
  EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
  freeMap(map);
}

// A PGM as ImageMagick writes it, where ImageMagick is installed: what it
// writes imports exactly, and what we write it reads as 16-bit.
TEST(Ground16, ImageMagickPgmRoundTrips) {
  if (std::system("convert -version 2>/dev/null | grep -q ImageMagick") != 0) {
    GTEST_SKIP() << "ImageMagick's convert is not installed";
  }
  TempDir dir;
  const std::string made = dir.file("gradient.pgm"), back = dir.file("back.pgm");
  ASSERT_EQ(std::system(("convert -size 40x30 gradient:black-white -depth 16 " + made).c_str()), 0);
  TerrainMap map;
  makeTestMap(map, 2, 1);
  std::string err;
  ASSERT_EQ(importGround16(map, made, &err), 0) << err;
  Gray16Image image;
  ASSERT_EQ(readPgm(image, made, &err), 0) << err;
  ASSERT_EQ(image.width, 40u);
  // The gradient runs from black at the top to white at the bottom.
  EXPECT_EQ(image.samples.front(), 0);
  EXPECT_EQ(image.samples.back(), 65535);
  for (uint32_t y = 0; y < 30; ++y)
    for (uint32_t x = 0; x < 40; ++x)
      ASSERT_EQ(+groundVertexAt(map, x, y).height, image.samples[y * 40 + x]) << x << "," << y;
  exportGround16(map, back, &err);
  ASSERT_EQ(err, "");
  const std::string probe = "test \"$(convert " + back + " -format '%w %h %z' info:)\" = '65 33 16'";
  EXPECT_EQ(std::system(probe.c_str()), 0);
}

}  // namespace
