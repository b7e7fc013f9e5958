#include "map/vertex_rows.h"
#include "terrain/world_heights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "image/float_image.h"
#include "image/pfm_file.h"
#include "image/raw32_file.h"
#include "platform/commit/system_calls.h"
#include "terrain/rebuild_normals.h"
#include "testing/test_files.h"
#include "testing/test_maps.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A map whose 257 x 257 vertices hold every height from 0 to 65535.
void makeEveryHeightMap(TerrainMap& map, float scale) {
  makeTestMap(map, 8, 8, 5);
  map.heightScale = scale;
  for (uint32_t y = 0; y < map.vertsY; ++y)
    for (uint32_t x = 0; x < map.vertsX; ++x) {
      TerrainVertex v = groundVertexAt(map, x, y);
      v.height = static_cast<uint16_t>((y * map.vertsX + x) % 65536);
      setVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, v);
    }
}

FloatImage imageOf(uint32_t width, uint32_t height, float (*sample)(uint32_t, uint32_t)) {
  FloatImage image;
  startFloatImage(image, width, height, FloatCrop{});
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) image.samples.push_back(sample(x, y));
  return image;
}

TEST(WorldHeights, FloatHoldsEveryHeightAtEveryScale) {
  for (float scale : {1000.0f, 1.0f, 3000.0f, 0.001f, 65536.0f, 123.456f, 1e-30f, 3.0e38f,
                      std::numeric_limits<float>::max()}) {
    for (uint32_t h = 0; h < 65536; ++h) {
      const float world = worldHeightOf(static_cast<uint16_t>(h), scale);
      ASSERT_EQ(heightOfWorld(world, scale), h) << "scale " << scale << " world " << world;
    }
  }
}

// Export, then import into another map with other heights and offsets: every
// height comes back, the other map's offsets, water and tiles stay.
class WorldRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(WorldRoundTrip, ExportThenImportGivesEveryHeightBack) {
  TempDir dir;
  const std::string path = dir.file(std::string("w.") + GetParam());
  for (float scale : {1000.0f, 0.5f, 8191.75f}) {
    TerrainMap source, map, expected;
    makeEveryHeightMap(source, scale);
    makeTestMap(map, 8, 8, 9);
    makeTestMap(expected, 8, 8, 9);
    map.heightScale = expected.heightScale = scale;
    std::string err, warning;
    ASSERT_TRUE(exportWorldHeights(source, path, &warning).ok());
    ASSERT_EQ(importWorldHeights(map, path, &warning).reason(), "");
    EXPECT_EQ(warning, "");
    for (uint32_t y = 0; y < expected.vertsY; ++y)
      for (uint32_t x = 0; x < expected.vertsX; ++x) {
        TerrainVertex v = groundVertexAt(expected, x, y);
        v.height = groundVertexAt(source, x, y).height;
        setVertex(expected, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, v);
      }
    rebuildNormals(expected);
    EXPECT_TRUE(sameBlocks(map, expected)) << GetParam() << " at scale " << scale;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, WorldRoundTrip, ::testing::Values("tif", "exr", "pfm", "r32", "TIFF"));

int failTheDirectorySync(SystemCall call, const char*) { return call == SystemCall::kSyncDirectory ? EIO : 0; }

// A file written whose directory cannot be synced is in place: the failure
// says so, and not that it could not be written.
TEST(WorldHeights, AFileInPlaceIsNotCalledUnwritten) {
  TempDir dir;
  TerrainMap map;
  makeTestMap(map, 1, 1);
  for (const char* extension : {"tif", "exr", "pfm", "r32"}) {
    const std::string path = dir.file(std::string("w.") + extension);
    setSystemCallHook(failTheDirectorySync);
    const Status written = exportWorldHeights(map, path);
    setSystemCallHook(nullptr);
    EXPECT_EQ(written.reason(), "written, but the directory could not be synced (Input/output error): the new file "
                                "is in place and a power loss may lose it")
        << extension;
    EXPECT_TRUE(fileExists(path)) << extension;
  }
}

TEST(WorldHeights, ClampsAndSaysHowManyAndTheRanges) {
  TempDir dir;
  TerrainMap map;
  makeTestMap(map, 8, 8, 3);
  map.heightScale = 1000;
  // 30,211 samples beyond the map's range, one of them below 0.
  FloatImage image = imageOf(map.vertsX, map.vertsY, [](uint32_t x, uint32_t y) {
    const uint32_t i = y * 257 + x;
    return i == 0 ? -12.5f : i < 30211 ? 2841.0f : 250.0f;
  });
  std::string err, warning;
  ASSERT_TRUE(writePfm(image, dir.file("dem.pfm")).ok());
  ASSERT_EQ(importWorldHeights(map, dir.file("dem.pfm"), &warning).reason(), "");
  EXPECT_EQ(warning, "heights from -12.5 to 2841.0; the map holds 0 to 1000.0 (heightScale 1000): 30,211 vertices "
                     "clamped");
  EXPECT_EQ(groundVertexAt(map, 0, 0).height, 0);
  EXPECT_EQ(groundVertexAt(map, 1, 0).height, 65535);
  EXPECT_EQ(groundVertexAt(map, 30211 % 257, 30211 / 257).height, 16384);
}

TEST(WorldHeights, NoDataAndInfinitiesAndASmallerImage) {
  TempDir dir;
  TerrainMap map, before;
  makeTestMap(map, 2, 1, 4);
  makeTestMap(before, 2, 1, 4);
  map.heightScale = before.heightScale = 64;
  // 40 x 20 of a 65 x 33 grid: NaN at even columns of row 3, infinities at
  // (1, 1) and (2, 1), 32 (height 32768) elsewhere.
  FloatImage image = imageOf(40, 20, [](uint32_t x, uint32_t y) {
    if (y == 3 && x % 2 == 0) return kNaN;
    if (y == 1 && x == 1) return kInf;
    if (y == 1 && x == 2) return -kInf;
    return 32.0f;
  });
  std::string err, warning;
  ASSERT_TRUE(writeRaw32(image, dir.file("small.pfm.r32")).ok());
  ASSERT_TRUE(writePfm(image, dir.file("small.pfm")).ok());
  ASSERT_EQ(importWorldHeights(map, dir.file("small.pfm"), &warning).reason(), "");
  EXPECT_EQ(warning,
            "the image is 40 x 20 pixels, the map's vertex grid 65 x 33: only vertex columns 0 to 39 of rows 0 to 19 "
            "taken from it\nheights from -inf to inf; the map holds 0 to 64.0 (heightScale 64): 2 vertices clamped");
  for (uint32_t y = 0; y < map.vertsY; ++y)
    for (uint32_t x = 0; x < map.vertsX; ++x) {
      const TerrainVertex v = groundVertexAt(map, x, y), old = groundVertexAt(before, x, y);
      EXPECT_EQ(v.dx, old.dx);
      EXPECT_EQ(v.dy, old.dy);
      const bool untouched = x >= 40 || y >= 20 || (y == 3 && x % 2 == 0);
      const uint16_t want = untouched ? old.height : y == 1 && x == 1 ? 65535 : y == 1 && x == 2 ? 0 : 32768;
      ASSERT_EQ(v.height, want) << x << ", " << y;
    }
  // An R32 file must hold the grid exactly.
  ASSERT_EQ(statusCode(importWorldHeights(map, dir.file("small.pfm.r32"), &warning), &err), -1);
  EXPECT_EQ(err, "file is 3200 bytes, but an R32 heightmap of the 65 x 33 vertex grid is exactly 8580 bytes (4 per "
                 "vertex)");
}

// The settings apply as to every import: pixel (0, 0) on the region's first
// vertex, resampling corner to corner, no-data left alone; an R32 file holds
// the region.
TEST(WorldHeights, RegionsAndResamplingApply) {
  TempDir dir;
  TerrainMap before;
  makeTestMap(before, 2, 1, 4);
  before.heightScale = 64;
  // 5 x 3 of 16 (height 16384), a no-data sample at (2, 1).
  const FloatImage image = imageOf(5, 3, [](uint32_t x, uint32_t y) { return x == 2 && y == 1 ? kNaN : 16.0f; });
  std::string err, warning;
  ASSERT_EQ(writePfm(image, dir.file("p.pfm")).reason(), "");
  ASSERT_EQ(writeRaw32(image, dir.file("p.r32")).reason(), "");
  struct Case {
    const char* file;
    ImportSettings settings;
    uint32_t x, y, w, h;  // the vertices set
    bool hole;            // the no-data sample lands on (x + 2, y + 1)
  } cases[] = {
      {"p.pfm", {{30, 10, 5, 3}, ResampleMode::kOff, {}}, 30, 10, 5, 3, true},
      {"p.r32", {{60, 30, 0, 0}, ResampleMode::kOff, {}}, 60, 30, 5, 3, true},  // clipped: exactly 5 x 3 left
      {"p.pfm", {{31, 0, 9, 5}, ResampleMode::kNearest, {}}, 31, 0, 9, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(" at ") + std::to_string(c.x));
    TerrainMap map;
    makeTestMap(map, 2, 1, 4);
    map.heightScale = 64;
    ASSERT_EQ(importWorldHeights(map, dir.file(c.file), &warning, c.settings).reason(), "");
    EXPECT_EQ(warning, "");
    uint32_t set = 0, kept = 0;
    for (uint32_t y = 0; y < map.vertsY; ++y)
      for (uint32_t x = 0; x < map.vertsX; ++x) {
        const TerrainVertex v = groundVertexAt(map, x, y), old = groundVertexAt(before, x, y);
        EXPECT_EQ(v.dx, old.dx);
        const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
        if (inside && v.height == 16384) ++set;
        if (!inside) {
          ASSERT_EQ(v.height, old.height) << x << ", " << y;
        }
        if (inside && v.height == old.height && old.height != 16384) ++kept;
      }
    if (c.hole) {
      EXPECT_EQ(set, c.w * c.h - 1);
      EXPECT_EQ(groundVertexAt(map, c.x + 2, c.y + 1).height, groundVertexAt(before, c.x + 2, c.y + 1).height);
    } else {
      // Resampled, every vertex whose nearest pixel is the no-data one stays.
      EXPECT_GT(kept, 0u);
      EXPECT_EQ(set + kept, c.w * c.h);
    }
  }
}

// Resampling holds the whole picture: one of more than 64 times the
// target's samples is refused before it is held.
TEST(WorldHeights, AResampledPictureIsBoundedByItsTarget) {
  TempDir dir;
  TerrainMap map, before;
  makeTestMap(map, 2, 1, 4);  // 65 x 33 vertices: at most 137,280 samples
  makeTestMap(before, 2, 1, 4);
  map.heightScale = before.heightScale = 64;
  const FloatImage big = imageOf(400, 400, [](uint32_t, uint32_t) { return 16.0f; });
  ASSERT_EQ(writePfm(big, dir.file("big.pfm")).reason(), "");
  std::string warning;
  const Status refused =
      importWorldHeights(map, dir.file("big.pfm"), &warning, ImportSettings{{}, ResampleMode::kCubic, {}});
  EXPECT_EQ(refused.reason(), "the picture is 400 x 400 pixels (160000 samples), more than resampling takes for its "
                              "target: at most 137280 samples; scale it down first");
  EXPECT_TRUE(sameBlocks(map, before));
  // Without resampling only what lands is kept, whatever the picture's size.
  EXPECT_EQ(importWorldHeights(map, dir.file("big.pfm"), &warning).reason(), "");
}

// An export of a region holds that rectangle, and goes back in place.
TEST(WorldHeights, ARegionGoesOutAndBackInPlace) {
  TempDir dir;
  TerrainMap source, map;
  makeEveryHeightMap(source, 1000);
  makeTestMap(map, 8, 8, 9);
  map.heightScale = 1000;
  const ImportSettings settings{{100, 40, 33, 70}, ResampleMode::kOff, {}};
  std::string err;
  for (const char* name : {"r.tif", "r.pfm", "r.exr", "r.r32"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(exportWorldHeights(source, dir.file(name), nullptr, settings).reason(), "");
    TerrainMap copy;
    makeTestMap(copy, 8, 8, 9);
    copy.heightScale = 1000;
    ASSERT_EQ(importWorldHeights(copy, dir.file(name), nullptr, settings).reason(), "");
    for (uint32_t y = 0; y < copy.vertsY; ++y)
      for (uint32_t x = 0; x < copy.vertsX; ++x) {
        const bool inside = x >= 100 && x < 133 && y >= 40 && y < 110;
        ASSERT_EQ(groundVertexAt(copy, x, y).height, groundVertexAt(inside ? source : map, x, y).height)
            << x << ", " << y;
      }
  }
}

TEST(WorldHeights, RefusalsLeaveTheMapAndTheFileAlone) {
  TempDir dir;
  TerrainMap map, before;
  makeTestMap(map, 1, 1, 2);
  makeTestMap(before, 1, 1, 2);
  std::string err;
  ASSERT_TRUE(exportWorldHeights(map, dir.file("w.tif")).ok());
  ASSERT_TRUE(writeBytes(dir.file("junk.dat"), {'B', 'M', 1, 2, 3}));
  struct Case {
    float scale;
    const char* file;
    bool exportIt;
    const char* reason;
  } cases[] = {
      {0.0f, "w.tif", false, "the map's heightScale is 0, not a finite number above 0, so its heights have no world "
                             "units; give it one with \"/heightscale\" S"},
      {-2.0f, "n.tif", true, "the map's heightScale is -2, not a finite number above 0"},
      {kNaN, "w.tif", false, "the map's heightScale is nan, not a finite number above 0"},
      {kInf, "o.tif", true, "the map's heightScale is inf, not a finite number above 0"},
      {64, "junk.dat", false, "the file starts with bytes 0x42 0x4D 0x01 0x02, and its name does not end in .r32; "
                              "\"/glw\" reads TIFF and OpenEXR (by their signatures), PFM (magic \"Pf\") and R32"},
      {64, "o.png", true, "the name ends in \".png\", which this switch does not write; it writes .tif .tiff .exr .pfm .r32 (PFM"},
      {64, "none.tif", false, "cannot open: "},
  };
  for (const Case& c : cases) {
    map.heightScale = before.heightScale = c.scale;
    err.clear();
    const int status = c.exportIt ? statusCode(exportWorldHeights(map, dir.file(c.file)), &err)
                                  : statusCode(importWorldHeights(map, dir.file(c.file)), &err);
    EXPECT_EQ(status, -1) << c.file;
    EXPECT_EQ(err.rfind(c.reason, 0), 0u) << err;
    EXPECT_TRUE(sameBlocks(map, before));
    if (c.exportIt) {
      EXPECT_FALSE(fileExists(dir.file(c.file)));
    }
  }
}

TEST(WorldHeights, HeightScaleTakesFiniteNumbersAboveZero) {
  TerrainMap map, expected;
  makeTestMap(map, 2, 2, 6);
  makeTestMap(expected, 2, 2, 6);
  rebuildNormals(map);
  rebuildNormals(expected);
  const float original = map.heightScale;
  for (const char* text : {"0", "-0", "-1", "nan", "NaN", "inf", "-inf", "1e39", "1e-50", "", " 5", "5 ", "abc", "5x"}) {
    const Status set = setHeightScale(map, text);
    EXPECT_FALSE(set.ok()) << text;
    const std::string& err = set.reason();
    EXPECT_NE(err.find("\"/heightscale\" takes a finite number above 0"), std::string::npos) << err;
    EXPECT_EQ(map.heightScale, original);
    EXPECT_TRUE(sameBlocks(map, expected)) << text;
  }
  // The heights stay; the normals follow the new scale.
  ASSERT_TRUE(setHeightScale(map, "3000").ok());
  EXPECT_EQ(map.heightScale, 3000.0f);
  expected.heightScale = 3000;
  rebuildNormals(expected);
  EXPECT_TRUE(sameBlocks(map, expected));
  EXPECT_TRUE(setHeightScale(map, "1e-40").ok()) << "a subnormal float is above 0";
}

}  // namespace
