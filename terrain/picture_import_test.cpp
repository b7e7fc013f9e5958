#include "map/vertex_rows.h"
#include "terrain/picture_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/bmp_file.h"
#include "image/gray16_image.h"
#include "image/pgm_file.h"
#include "image/png_writer.h"
#include "image/rgb_image.h"
#include "map/map_files.h"
#include "terrain/ground_heightmap.h"
#include "terrain/ground_heightmap16.h"
#include "terrain/rebuild_normals.h"
#include "terrain/water.h"
#include "testing/png_files.h"
#include "testing/test_files.h"
#include "testing/test_maps.h"
#include "testing/warning_text.h"

namespace {

using Bytes = std::vector<uint8_t>;
using HeightAt = std::function<uint16_t(uint32_t, uint32_t)>;

Gray16Image picture(uint32_t width, uint32_t height, const HeightAt& at) {
  Gray16Image image;
  image.width = width;
  image.height = height;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) image.samples.push_back(at(x, y));
  return image;
}

uint16_t pattern(uint32_t x, uint32_t y) { return static_cast<uint16_t>(x * 977u + y * 30011u + 5u); }

ImportSettings inRegion(uint32_t x, uint32_t y, uint32_t w, uint32_t h, ResampleMode mode = ResampleMode::kOff) {
  ImportSettings s;
  s.region = GridRegion{x, y, w, h};
  s.resample = mode;
  return s;
}

// What an import must make of `map`: vertex (x0 + i, y0 + j) takes
// height(i, j) for i < w, j < h, offsets kept; then every normal rebuilt.
void applyByHand(TerrainMap& map, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, const HeightAt& height) {
  for (uint32_t j = 0; j < h; ++j)
    for (uint32_t i = 0; i < w; ++i) {
      TerrainVertex v = groundVertexAt(map, x0 + i, y0 + j);
      v.height = height(i, j);
      setVertex(map, static_cast<int32_t>(x0 + i), static_cast<int32_t>(y0 + j), 0, v);
    }
  rebuildNormals(map);
}

// A map whose normals match its heights, as a rebuild leaves them.
void makeConsistentMap(TerrainMap& map, uint32_t sx, uint32_t sy) {
  makeTestMap(map, sx, sy);
  rebuildNormals(map);
}

// "/el16 h.png /gl16 h.png /save" of an unchanged image changes no byte,
// offsets included.
TEST(PictureImport, SixteenBitRoundTripKeepsEveryFileByteForByte) {
  TempDir dir;
  TerrainMap map;
  makeConsistentMap(map, 3, 2);
  std::string err;
  std::filesystem::create_directory(dir.file("a"));
  std::filesystem::create_directory(dir.file("b"));
  ASSERT_EQ(saveMap(map, dir.file("a/"), "m", &err), 0) << err;
  ASSERT_EQ(statusCode(writeGround16(map, dir.file("h.png")), &err), 0);
  ASSERT_EQ(statusCode(readGround16(map, dir.file("h.png")), &err), 0) << err;
  ASSERT_EQ(saveMap(map, dir.file("b/"), "m", &err), 0) << err;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("a"))) {
    SCOPED_TRACE(e.path().filename().string());
    EXPECT_TRUE(readBytes(e.path().string()) == readBytes(dir.file("b/" + e.path().filename().string())));
  }
}

// A patch at the grid's corners, across sector seams, one vertex wide or
// high, and clipped at the edge: what it covers takes its heights, the rest
// stays, and the normals rebuilt around it alone equal a full rebuild.
TEST(PictureImport, RegionsPutPixelZeroAtTheirCorner) {
  struct Case {
    uint32_t x, y, w, h;        // the region
    uint32_t width, height;     // the picture
    uint32_t coverW, coverH;    // what it covers
  };
  const Case cases[] = {
      {0, 0, 0, 0, 20, 10, 20, 10},      // the whole map: as without a region
      {0, 0, 7, 5, 20, 10, 7, 5},        // top-left corner, the picture cropped to the region
      {90, 60, 0, 0, 20, 10, 7, 5},      // bottom-right corner, clipped to the grid
      {30, 31, 5, 4, 5, 4, 5, 4},        // across a seam both ways
      {32, 0, 1, 0, 1, 65, 1, 65},       // one vertex wide, on a seam column
      {10, 64, 0, 1, 40, 1, 40, 1},      // one vertex high, on the last row
      {50, 20, 0, 0, 3, 3, 3, 3},        // a picture smaller than the region
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "region " << c.x << " " << c.y << " " << c.w << " " << c.h);
    std::string err;
  Warnings warning;
    ASSERT_TRUE(writePng(picture(c.width, c.height, pattern), dir.file("p.png")).ok());
    TerrainMap map, expected;
    makeConsistentMap(map, 3, 2);  // 97 x 65 vertices
    makeConsistentMap(expected, 3, 2);
    ASSERT_EQ(statusCode(readGround16(map, dir.file("p.png"), &warning, inRegion(c.x, c.y, c.w, c.h)), &err), 0) << err;
    applyByHand(expected, c.x, c.y, c.coverW, c.coverH, pattern);
    EXPECT_TRUE(sameBlocks(map, expected));
    // Told when the picture's size is not the region's, clipped.
    const uint32_t tw = c.w == 0 ? 97 - c.x : std::min(c.w, 97 - c.x), th = c.h == 0 ? 65 - c.y : std::min(c.h, 65 - c.y);
    EXPECT_EQ(warning.empty(), c.width == tw && c.height == th) << warningText(warning);
    EXPECT_EQ(warningText(warning).find("no vertex"), std::string::npos) << warningText(warning);
  }
}

TEST(PictureImport, ExportsWriteTheRegionClippedToTheGrid) {
  TempDir dir;
  TerrainMap map;
  makeConsistentMap(map, 3, 2);
  std::string err;
  ASSERT_EQ(statusCode(writeGround16(map, dir.file("all.pgm")), &err), 0);
  Gray16Image all, part;
  ASSERT_TRUE(readPgm(all, dir.file("all.pgm")).ok());
  ASSERT_EQ(statusCode(writeGround16(map, dir.file("part.pgm"), nullptr, inRegion(90, 30, 20, 0)), &err), 0);
  ASSERT_EQ(err, "");
  ASSERT_TRUE(readPgm(part, dir.file("part.pgm")).ok());
  ASSERT_EQ(part.width, 7u);
  ASSERT_EQ(part.height, 35u);
  for (uint32_t y = 0; y < 35; ++y)
    for (uint32_t x = 0; x < 7; ++x) ASSERT_EQ(part.samples[y * 7 + x], all.samples[(30 + y) * 97 + 90 + x]);
  RgbImage bmp;
  ASSERT_EQ(exportWater(map, dir.file("w.bmp"), -1, &err, nullptr, inRegion(1, 2, 3, 4)), 0);
  ASSERT_EQ(readBmp(bmp, dir.file("w.bmp"), &err), 0) << err;
  EXPECT_EQ(bmp.width, 3u);
  EXPECT_EQ(bmp.height, 4u);
  ASSERT_EQ(exportGround(map, dir.file("g.bmp"), &err, nullptr, inRegion(96, 64, 0, 0)), 0);
  ASSERT_EQ(readBmp(bmp, dir.file("g.bmp"), &err), 0) << err;
  EXPECT_EQ(bmp.width, 1u);
  EXPECT_EQ(bmp.row(0)[0], groundVertexAt(map, 96, 64).height >> 8);
}

TEST(PictureImport, ARegionOutsideTheGridIsRefusedWithItsSize) {
  TerrainMap map;
  makeTestMap(map, 3, 2);
  for (GridRegion r : {GridRegion{97, 0, 0, 0}, GridRegion{0, 65, 1, 1}}) {
    const Result<VertexRect> rect = regionRect(map, r);
    ASSERT_FALSE(rect.ok());
    const std::string& err = rect.failure().reason;
    EXPECT_NE(err.find("outside the map's vertex grid of 97 x 65 (columns 0 to 96, rows 0 to 64)"),
              std::string::npos)
        << err;
  }
}

// The reference: each target vertex from the textbook forms, in two
// dimensions at once, without the code's taps.
double cubic1(double p0, double p1, double p2, double p3, double t) {
  return 0.5 * (2 * p1 + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t + (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
}

double referenceAt(const Gray16Image& src, ResampleMode mode, uint32_t tx, uint32_t ty, uint32_t tw, uint32_t th) {
  const double sx = tw > 1 ? tx * double(src.width - 1) / (tw - 1) : 0;
  const double sy = th > 1 ? ty * double(src.height - 1) / (th - 1) : 0;
  auto p = [&](int64_t x, int64_t y) {
    x = std::clamp<int64_t>(x, 0, src.width - 1);
    y = std::clamp<int64_t>(y, 0, src.height - 1);
    return double(src.samples[y * src.width + x]);
  };
  const auto ix = static_cast<int64_t>(std::floor(sx)), iy = static_cast<int64_t>(std::floor(sy));
  const double fx = sx - ix, fy = sy - iy;
  switch (mode) {
    case ResampleMode::kNearest:
      return p(static_cast<int64_t>(std::floor(sx + 0.5)), static_cast<int64_t>(std::floor(sy + 0.5)));
    case ResampleMode::kLinear:
      return (1 - fy) * ((1 - fx) * p(ix, iy) + fx * p(ix + 1, iy)) + fy * ((1 - fx) * p(ix, iy + 1) + fx * p(ix + 1, iy + 1));
    default: {
      double rows[4];
      for (int k = 0; k < 4; ++k)
        rows[k] = cubic1(p(ix - 1, iy - 1 + k), p(ix, iy - 1 + k), p(ix + 1, iy - 1 + k), p(ix + 2, iy - 1 + k), fx);
      return cubic1(rows[0], rows[1], rows[2], rows[3], fy);
    }
  }
}

// Each mode, up and down, odd and even sizes, against the reference;
// exact at the corners.
TEST(PictureImport, ResamplingFitsThePictureCornerToCorner) {
  struct Size {
    uint32_t w, h;
  };
  const Size sources[] = {{17, 13}, {16, 10}, {130, 101}, {2, 2}};
  auto rough = [](uint32_t x, uint32_t y) { return static_cast<uint16_t>((x * 7919u + y * 104729u) * 2654435761u >> 16); };
  TempDir dir;
  for (ResampleMode mode : {ResampleMode::kNearest, ResampleMode::kLinear, ResampleMode::kCubic})
    for (Size s : sources) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", " << s.w << " x " << s.h);
      const Gray16Image src = picture(s.w, s.h, rough);
      std::string err;
  Warnings warning;
      ASSERT_TRUE(writePng(src, dir.file("s.png")).ok());
      TerrainMap map;
      makeConsistentMap(map, 2, 2);
      // The region 40 x 33 at (10, 20): even width, odd height.
      ASSERT_EQ(statusCode(readGround16(map, dir.file("s.png"), &warning, inRegion(10, 20, 40, 33, mode)), &err), 0) << err;
      EXPECT_EQ(warningText(warning), "");
      int off = 0;
      for (uint32_t ty = 0; ty < 33; ++ty)
        for (uint32_t tx = 0; tx < 40; ++tx) {
          const double ref = referenceAt(src, mode, tx, ty, 40, 33);
          const double clamped = std::clamp(ref, 0.0, 65535.0);
          const uint16_t got = groundVertexAt(map, 10 + tx, 20 + ty).height;
          // Exactly half-way the two evaluations may round apart.
          if (std::abs(clamped - std::floor(clamped) - 0.5) < 1e-6) continue;
          if (got != static_cast<uint16_t>(std::floor(clamped + 0.5))) ++off;
        }
      EXPECT_EQ(off, 0);
      EXPECT_EQ(groundVertexAt(map, 10, 20).height, src.samples.front());
      EXPECT_EQ(groundVertexAt(map, 49, 20).height, src.samples[s.w - 1]);
      EXPECT_EQ(groundVertexAt(map, 10, 52).height, src.samples[(s.h - 1) * s.w]);
      EXPECT_EQ(groundVertexAt(map, 49, 52).height, src.samples.back());
      EXPECT_EQ(groundVertexAt(map, 9, 20).height, [&] {
        TerrainMap before;
        makeTestMap(before, 2, 2);
        return groundVertexAt(before, 9, 20).height;
      }()) << "outside the region nothing changes";
    }
}

// "/gl" under linear: the gray levels are interpolated, then x 256, so
// heights between the multiples of 256 appear.
TEST(PictureImport, EightBitGrayGivesSixteenBitPrecisionWhenInterpolated) {
  TempDir dir;
  RgbImage bmp;
  resizeImage(bmp, 2, 1);
  bmp.row(0)[3] = bmp.row(0)[4] = bmp.row(0)[5] = 1;  // gray 0 then 1
  std::string err;
  Warnings warning;
  ASSERT_EQ(writeBmp(bmp, dir.file("g.bmp"), &err), 0) << err;
  TerrainMap map;
  makeTestMap(map, 1, 1);
  ASSERT_EQ(importGround(map, dir.file("g.bmp"), &err, &warning, inRegion(0, 0, 33, 1, ResampleMode::kLinear)), 0)
      << err;
  for (uint32_t x = 0; x < 33; ++x) EXPECT_EQ(groundVertexAt(map, x, 0).height, std::floor(x * 256.0 / 32 + 0.5));
  EXPECT_EQ(groundVertexAt(map, 0, 0).dx, 0) << "\"/gl\" sets offsets to 0";
}

// Alpha 0 leaves a vertex alone, full alpha sets it, between blends,
// rounded to nearest; 8- and 16-bit alpha alike.
TEST(PictureImport, AlphaBlendsTheOldHeightWithTheNew) {
  struct Case {
    int depth;
    uint32_t gray, alpha;
  };
  const Case cases[] = {{8, 200, 0},  {8, 200, 255},      {8, 200, 128},    {8, 10, 1},
                        {16, 51200, 0}, {16, 51200, 65535}, {16, 51200, 32768}, {16, 3, 1}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << "-bit alpha " << c.alpha);
    const Bytes file = libpngFile(PngRecipe{1, 1, c.depth, 4, false, {c.gray, c.alpha}, {}});
    ASSERT_TRUE(writeBytes(dir.file("a.png"), file));
    TerrainMap map;
    makeTestMap(map, 1, 1);
    const TerrainVertex old = groundVertexAt(map, 5, 6);
    std::string err;
  Warnings warning;
    ASSERT_EQ(statusCode(readGround16(map, dir.file("a.png"), &warning, inRegion(5, 6, 1, 1)), &err), 0) << err;
    const uint32_t maxval = c.depth == 8 ? 255 : 65535;
    const uint64_t value = c.depth == 8 ? c.gray * 256 : c.gray;
    // round((old (max - a) + new a) / max), in integers.
    const uint64_t sum = uint64_t{old.height} * (maxval - c.alpha) + value * c.alpha;
    const auto expected = static_cast<uint16_t>((2 * sum + maxval) / (2 * uint64_t{maxval}));
    const TerrainVertex now = groundVertexAt(map, 5, 6);
    EXPECT_EQ(now.height, expected);
    EXPECT_EQ(now.dx, old.dx);
    EXPECT_EQ(now.dy, old.dy);
  }
}

// "/gw" in a region: the pixels land on the region's vertices and stamp
// those vertices' tiles; resampled, a pixel is water or not, never between.
TEST(PictureImport, WaterLandsInTheRegionAndIsSampledByNearest) {
  TempDir dir;
  RgbImage bmp;
  resizeImage(bmp, 4, 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) bmp.row(y)[3 * x + c] = x < 2 ? (c == 0 ? 200 : 0) : 90;  // the left half water
  std::string err;
  Warnings warning;
  ASSERT_EQ(writeBmp(bmp, dir.file("w.bmp"), &err), 0) << err;

  TerrainMap map;
  makeTestMap(map, 2, 2);
  removeWater(map);
  ASSERT_EQ(importWater(map, dir.file("w.bmp"), 9, 0, &err, &warning, inRegion(31, 40, 0, 0)), 0) << err;
  TerrainVertex v{};
  ASSERT_EQ(getVertex(map, 32, 43, 1, &v), 0);
  EXPECT_EQ(v.height, 200 * 256);
  uint64_t block;
  int32_t tile;
  tileOf(map, 31, 40, &block, &tile);
  EXPECT_EQ(static_cast<int>(map.sectors[block].waterIds[tile]), 9);
  tileOf(map, 32, 42, &block, &tile);
  EXPECT_EQ(static_cast<int>(map.sectors[block].waterIds[tile]), 9) << "the tile of vertex (32, 42), across the seam";
  EXPECT_EQ(static_cast<int>(map.sectors[2].waterFlag), 3);
  EXPECT_EQ(static_cast<int>(map.sectors[0].waterFlag), 0) << "above the region";

  TerrainMap fitted;
  makeTestMap(fitted, 2, 2);
  removeWater(fitted);
  ASSERT_EQ(importWater(fitted, dir.file("w.bmp"), 9, 0, &err, &warning, inRegion(0, 0, 9, 9, ResampleMode::kCubic)),
            0)
      << err;
  for (uint32_t x = 0; x < 9; ++x) {
    ASSERT_EQ(getVertex(fitted, static_cast<int32_t>(x), 4, 1, &v), 0);
    // Source column round(x * 3 / 8): 0 and 1 are water.
    if (std::floor(x * 3.0 / 8 + 0.5) < 2) {
      EXPECT_EQ(v.height, 200 * 256) << x;
    } else {
      TerrainMap before;
      makeTestMap(before, 2, 2);
      TerrainVertex old{};
      getVertex(before, static_cast<int32_t>(x), 4, 1, &old);
      EXPECT_EQ(v.height, old.height) << x;
    }
  }
}

// The partial rebuild against the full one, bit for bit, with the changed
// rectangle at every kind of border.
TEST(PictureImport, PartialRebuildEqualsAFullRebuild) {
  const VertexRect changes[] = {{0, 0, 3, 3},   {94, 0, 3, 5},  {0, 60, 97, 5}, {40, 30, 1, 1},
                                {31, 31, 3, 3}, {0, 0, 97, 65}, {96, 64, 1, 1}, {32, 10, 1, 50}};
  for (const VertexRect& c : changes) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.width << " " << c.height);
    TerrainMap partial, full;
    makeConsistentMap(partial, 3, 2);
    makeConsistentMap(full, 3, 2);
    for (TerrainMap* m : {&partial, &full})
      for (uint32_t y = c.y; y < c.y + c.height; ++y)
        for (uint32_t x = c.x; x < c.x + c.width; ++x) {
          TerrainVertex v = groundVertexAt(*m, x, y);
          v.height = static_cast<uint16_t>(v.height * 3 + x * 101 + y);
          setVertex(*m, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, v);
        }
    CoveredSamples covered;
    covered.rect = c;
    rebuildNormalsAfter(partial, inRegion(c.x, c.y, c.width, c.height), covered);
    rebuildNormals(full);
    EXPECT_TRUE(sameBlocks(partial, full));
    for (NormalKernel k : {NormalKernel::kPortable, NormalKernel::kAvx2}) {
      if (!normalKernelAvailable(k)) continue;
      TerrainMap again;
      makeConsistentMap(again, 3, 2);
      for (uint32_t y = c.y; y < c.y + c.height; ++y)
        for (uint32_t x = c.x; x < c.x + c.width; ++x) {
          TerrainVertex v = groundVertexAt(again, x, y);
          v.height = static_cast<uint16_t>(v.height * 3 + x * 101 + y);
          setVertex(again, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, v);
        }
      const uint32_t x0 = c.x > 0 ? c.x - 1 : 0, y0 = c.y > 0 ? c.y - 1 : 0;
      rebuildNormalsIn(again, VertexRect{x0, y0, c.width + 2, c.height + 2}, k);
      EXPECT_TRUE(sameBlocks(again, full)) << "kernel " << int(k);
    }
  }
}

// Resampling a picture far larger than its target is refused before it is
// held, with both sizes.
TEST(PictureImport, ResamplingRefusesAPictureOfMoreThanItsShare) {
  TempDir dir;
  const Gray16Image big = picture(80, 60, pattern);
  std::string err;
  Warnings warning;
  ASSERT_TRUE(writePgm(big, dir.file("b.pgm")).ok());
  TerrainMap map, before;
  makeTestMap(map, 1, 1);
  makeTestMap(before, 1, 1);
  EXPECT_EQ(statusCode(readGround16(map, dir.file("b.pgm"), &warning, inRegion(0, 0, 8, 9, ResampleMode::kLinear)), &err), -1);
  EXPECT_EQ(err,
            "the picture is 80 x 60 pixels (4800 samples, 19200 bytes to resample), more than resampling takes for a "
            "target of 8 x 9 vertices: at most 64 times its samples (4608) and 4294967296 bytes; scale it down first");
  EXPECT_TRUE(sameBlocks(map, before));
  EXPECT_EQ(statusCode(readGround16(map, dir.file("b.pgm"), &warning, inRegion(0, 0, 9, 9, ResampleMode::kLinear)), &err), 0)
      << err;
}

}  // namespace
