#include "map/vertex_rows.h"
#include "terrain/world_heights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "image/float_image.h"
#include "image/pfm_file.h"
#include "image/raw32_file.h"
#include "platform/commit/system_calls.h"
#include "platform/messages.h"
#include "terrain/rebuild_normals.h"
#include "testing/other_programs.h"
#include "testing/test_files.h"
#include "testing/test_maps.h"
#include "testing/warning_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Serves both as a sample with no data and as a heightScale that gives no world units.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Unlike NaN, an infinite sample counts as a height and is clamped to the end of the range on its
// side.
constexpr float kInf = std::numeric_limits<float>::infinity();

// A map whose 257 x 257 vertices hold every height from 0 to 65535.
void makeEveryHeightMap(TerrainMap& map, float scale) {
  // 8 sectors of 32 cells give 257 vertices a side, 66,049 in all: room for the 65,536 heights
  // with 513 to spare.
  makeTestMap(map, 8, 8, 5);
  map.heightScale = scale;
  for (uint32_t y = 0; y < map.vertsY; ++y)
    for (uint32_t x = 0; x < map.vertsX; ++x) {
      TerrainVertex v = groundVertexAt(map, x, y);
      // The vertices are numbered row by row and the number wraps: (0, 1) gets 257, (0, 255) gets
      // 65535 and (1, 255) starts again at 0.
      v.height = static_cast<uint16_t>((y * map.vertsX + x) % 65536);
      setVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, v);
    }
}

// `sample` is a plain function pointer, so the lambdas passed here cannot capture anything; that
// is why they repeat sizes such as 257 as literals.
FloatImage imageOf(uint32_t width, uint32_t height, float (*sample)(uint32_t, uint32_t)) {
  FloatImage image;
  startFloatImage(image, width, height, FloatCrop{});
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) image.samples.push_back(sample(x, y));
  return image;
}

TEST(WorldHeights, FloatHoldsEveryHeightAtEveryScale) {
  // height / 65536 is below 1, so a world height stays below its scale and even the largest float
  // does not overflow.
  for (float scale : {1000.0f, 1.0f, 3000.0f, 0.001f, 65536.0f, 123.456f, 1e-30f, 3.0e38f,
                      std::numeric_limits<float>::max()}) {
    for (uint32_t h = 0; h < 65536; ++h) {
      const float world = worldHeightOf(static_cast<uint16_t>(h), scale);
      // A float keeps 24 significant bits, so its rounding shifts the height computed back by less
      // than 0.01, far from the half step that would give a neighbour.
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
    std::string err;
    Warnings told;
    Warnings warning;
    ASSERT_TRUE(exportWorldHeights(source, path, &told).ok());
    ASSERT_EQ(importWorldHeights(map, path, &warning).reason(), "");
    EXPECT_EQ(warningText(warning), "");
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

// The upper-case "TIFF" covers both the longer extension and names in another letter case.
INSTANTIATE_TEST_SUITE_P(EveryFormat, WorldRoundTrip, ::testing::Values("tif", "exr", "pfm", "r32", "TIFF"));

// Returning 0 lets a call go ahead; EIO is the error whose text, "Input/output error", the test
// below looks for.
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
    // The hook is cleared right after the export, before any check, so that nothing later runs
    // with a failing sync.
    setSystemCallHook(nullptr);
    EXPECT_EQ(written.reason(), "written, but the directory could not be synced (Input/output error): the new file "
                                "is in place and a power loss may lose it")
        << extension;
    EXPECT_TRUE(fileExists(path)) << extension;
  }
}

// Every format's writer names the step that failed as the other exports
// do: a file that cannot be created says so.
TEST(WorldHeights, AnExportThatCannotBeCreatedSaysSo) {
  TempDir dir;
  TerrainMap map;
  makeTestMap(map, 1, 1);
  const std::string missing = "cannot create: target directory '" + dir.file("no/dir") +
                              "' does not exist or is not a directory";
  for (const char* extension : {"tif", "exr", "pfm", "r32"}) {
    const std::string path = dir.file(std::string("no/dir/w.") + extension);
    EXPECT_EQ(exportWorldHeights(map, path).reason(), missing) << extension;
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
  std::string err;
  Warnings warning;
  ASSERT_TRUE(writePfm(image, dir.file("dem.pfm")).ok());
  ASSERT_EQ(importWorldHeights(map, dir.file("dem.pfm"), &warning).reason(), "");
  EXPECT_EQ(warningText(warning), "heights from -12.5 to 2841.0; the map holds 0 to 1000.0 (heightScale 1000): 30,211 vertices "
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
  std::string err;
  Warnings warning;
  ASSERT_TRUE(writeRaw32(image, dir.file("small.pfm.r32")).ok());
  ASSERT_TRUE(writePfm(image, dir.file("small.pfm")).ok());
  ASSERT_EQ(importWorldHeights(map, dir.file("small.pfm"), &warning).reason(), "");
  EXPECT_EQ(warningText(warning),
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
  std::string err;
  Warnings warning;
  ASSERT_EQ(writePfm(image, dir.file("p.pfm")).reason(), "");
  ASSERT_EQ(writeRaw32(image, dir.file("p.r32")).reason(), "");
  struct Case {
    const char* file;
    ImportSettings settings;
    uint32_t x, y, w, h;  // the vertices set
    bool hole;            // the no-data sample lands on (x + 2, y + 1)
  } cases[] = {
      {"p.pfm", {{30, 10, 5, 3}, ResampleMode::kOff}, 30, 10, 5, 3, true},
      {"p.r32", {{60, 30, 0, 0}, ResampleMode::kOff}, 60, 30, 5, 3, true},  // clipped: exactly 5 x 3 left
      {"p.pfm", {{31, 0, 9, 5}, ResampleMode::kNearest}, 31, 0, 9, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(" at ") + std::to_string(c.x));
    TerrainMap map;
    makeTestMap(map, 2, 1, 4);
    map.heightScale = 64;
    ASSERT_EQ(importWorldHeights(map, dir.file(c.file), &warning, c.settings).reason(), "");
    EXPECT_EQ(warningText(warning), "");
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
  Warnings warning;
  const Status refused =
      importWorldHeights(map, dir.file("big.pfm"), &warning, ImportSettings{{}, ResampleMode::kCubic});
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
  // Covers columns 100 to 132 and rows 40 to 109. The export uses the region to pick what it
  // writes, the import to place it again.
  const ImportSettings settings{{100, 40, 33, 70}, ResampleMode::kOff};
  std::string err;
  for (const char* name : {"r.tif", "r.pfm", "r.exr", "r.r32"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(exportWorldHeights(source, dir.file(name), nullptr, settings).reason(), "");
    // Each format gets its own copy, so heights brought in by one cannot hide a failure of the
    // next. `map` is not imported into and stays the reference for the outside.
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
  // Written while the map still has the scale makeTestMap gave it, so that the imports of this
  // file below are refused for their scale and not for the file.
  ASSERT_TRUE(exportWorldHeights(map, dir.file("w.tif")).ok());
  // Five bytes that match no signature, under a name not ending in .r32; the message quotes the
  // first four.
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
    // Both maps get the scale, though sameBlocks compares only the sector counts and blocks, not
    // the header.
    map.heightScale = before.heightScale = c.scale;
    err.clear();
    const int status = c.exportIt ? statusCode(exportWorldHeights(map, dir.file(c.file)), &err)
                                  : statusCode(importWorldHeights(map, dir.file(c.file)), &err);
    EXPECT_EQ(status, -1) << c.file;
    // Searching backwards from position 0 matches only at the very start, so a reason in the table
    // may stop before the part that varies, such as the system's error text.
    EXPECT_EQ(err.rfind(c.reason, 0), 0u) << err;
    EXPECT_TRUE(sameBlocks(map, before));
    // No other step writes the names used by the export cases, so a file found here could only
    // come from the refused export.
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
  // This once said a subnormal scale was taken, as a float above 0; it is
  // refused now (HeightScaleRefusesSubnormalsNamingTheSmallest), since its
  // world heights cannot give the heights back.
  EXPECT_FALSE(setHeightScale(map, "1e-40").ok()) << "a subnormal float is refused";
}

// Below the smallest normal float the world heights of most heights are 0
// or one of a few subnormals: such a scale is refused, naming the smallest
// taken; the bounds themselves are taken.
TEST(WorldHeights, HeightScaleRefusesSubnormalsNamingTheSmallest) {
  TerrainMap map;
  makeTestMap(map, 1, 1, 6);
  for (const char* text : {"1e-40", "1e-41", "1.1754942e-38", "1.4e-45", "1e-50"}) {
    EXPECT_EQ(setHeightScale(map, text).reason(),
              "height scale '" + std::string(text) +
                  "' is below 1.1754944e-38, the smallest normal 32-bit float, below which world heights cannot give "
                  "every height back; \"/heightscale\" takes a finite number above 0 (world height = height x "
                  "heightScale / 65536)");
  }
  for (const char* text : {"1.1754944e-38", "3.4028235e38", "1"}) {
    ASSERT_TRUE(setHeightScale(map, text).ok()) << text;
    EXPECT_EQ(map.heightScale, std::strtof(text, nullptr));
  }
}

// "/elw" then "/glw" gives every height back at the smallest scale taken,
// the largest and 1, through a file of each kind.
TEST(WorldHeights, RoundTripHoldsAtTheBoundsOfTheScale) {
  TempDir dir;
  for (const char* scale : {"1.1754944e-38", "3.4028235e38", "1"}) {
    TerrainMap source, map;
    makeEveryHeightMap(source, 1);
    ASSERT_TRUE(setHeightScale(source, scale).ok());
    for (const char* name : {"b.tif", "b.exr", "b.pfm", "b.r32"}) {
      SCOPED_TRACE(std::string(scale) + " " + name);
      ASSERT_EQ(exportWorldHeights(source, dir.file(name)).reason(), "");
      makeTestMap(map, 8, 8, 9);
      map.heightScale = source.heightScale;
      Warnings warning;
      ASSERT_EQ(importWorldHeights(map, dir.file(name), &warning).reason(), "");
      EXPECT_EQ(warningText(warning), "");
      uint32_t off = 0;
      for (uint32_t y = 0; y < map.vertsY; ++y)
        for (uint32_t x = 0; x < map.vertsX; ++x)
          if (groundVertexAt(map, x, y).height != groundVertexAt(source, x, y).height) ++off;
      EXPECT_EQ(off, 0u);
    }
  }
}

// The reference of a resampled import, from the textbook forms in two
// dimensions at once: the world heights as the file holds them
// interpolated in double, then x 65536 / scale; NaN where a sample without
// data has a weight other than 0.
double resampledWorld(const FloatImage& src, ResampleMode mode, uint32_t tx, uint32_t ty, uint32_t tw, uint32_t th) {
  auto kernel = [mode](double s, uint32_t n, int64_t taps[4], double w[4]) {
    const auto i = static_cast<int64_t>(std::floor(s));
    const double t = s - static_cast<double>(i);
    auto at = [n](int64_t k) { return std::clamp<int64_t>(k, 0, n - 1); };
    if (mode == ResampleMode::kLinear) {
      taps[0] = at(i), taps[1] = at(i + 1), w[0] = 1 - t, w[1] = t;
      return 2;
    }
    for (int k = 0; k < 4; ++k) taps[k] = at(i - 1 + k);
    w[0] = 0.5 * (-t + 2 * t * t - t * t * t);
    w[1] = 0.5 * (2 - 5 * t * t + 3 * t * t * t);
    w[2] = 0.5 * (t + 4 * t * t - 3 * t * t * t);
    w[3] = 0.5 * (-t * t + t * t * t);
    return 4;
  };
  int64_t xs[4], ys[4];
  double wx[4], wy[4];
  const int nx = kernel(tw > 1 ? tx * double(src.width - 1) / (tw - 1) : 0, src.width, xs, wx);
  const int ny = kernel(th > 1 ? ty * double(src.height - 1) / (th - 1) : 0, src.height, ys, wy);
  double sum = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const double w = wx[i] * wy[j];
      if (w == 0) continue;
      const double p = src.samples[ys[j] * src.width + xs[i]];
      if (std::isnan(p)) return p;
      sum += w * p;
    }
  return sum;
}

float spreadWorld(uint32_t x, uint32_t y) {
  const uint32_t h = (x * 7919u + y * 104729u) * 2654435761u;
  return static_cast<float>(-300.0 + 3600.0 * (h >> 8) / double(1u << 24));
}

// Resampling interpolates the file's world heights, then applies the rule,
// rounds and clamps: a value outside the map's range pulls its neighbours
// as far as the file says. Up and down, linear and cubic; a sample without
// data leaves alone only the vertices it has a weight for.
TEST(WorldHeights, ResamplingInterpolatesThenRoundsThenClamps) {
  TempDir dir;
  struct Case {
    const char* name;
    uint32_t width, height;
    ResampleMode mode;
    GridRegion region;
    float (*world)(uint32_t, uint32_t);
  } cases[] = {
      {"2 x 2 of -3000 and 3000 linear", 2, 2, ResampleMode::kLinear, {0, 0, 3, 3},
       [](uint32_t x, uint32_t) { return x == 0 ? -3000.0f : 3000.0f; }},
      {"65 x 49 up linear", 65, 49, ResampleMode::kLinear, {}, spreadWorld},
      {"65 x 49 up cubic", 65, 49, ResampleMode::kCubic, {}, spreadWorld},
      {"257 x 193 down linear", 257, 193, ResampleMode::kLinear, {}, spreadWorld},
      {"257 x 193 down cubic", 257, 193, ResampleMode::kCubic, {}, spreadWorld},
      // No data at odd columns of every fifth row, where a 2:1 downsample
      // weighs 0, and at (100, 50), the sample of vertex (50, 25) alone.
      {"257 x 193 down linear, no data", 257, 193, ResampleMode::kLinear, {},
       [](uint32_t x, uint32_t y) { return (y % 5 == 0 && x % 2 == 1) || (x == 100 && y == 50) ? kNaN : spreadWorld(x, y); }},
      {"257 x 193 down cubic, no data", 257, 193, ResampleMode::kCubic, {},
       [](uint32_t x, uint32_t y) { return (y % 5 == 0 && x % 2 == 1) || (x == 100 && y == 50) ? kNaN : spreadWorld(x, y); }},

      // Between infinities of both signs a vertex has no value: left alone.
      {"2 x 1 of inf and -inf linear", 2, 1, ResampleMode::kLinear, {0, 0, 3, 1},
       [](uint32_t x, uint32_t) { return x == 0 ? kInf : -kInf; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FloatImage src;
    startFloatImage(src, c.width, c.height, FloatCrop{});
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x) src.samples.push_back(c.world(x, y));
    ASSERT_EQ(writePfm(src, dir.file("r.pfm")).reason(), "");
    TerrainMap map, before;
    makeTestMap(map, 4, 3, 5);
    makeTestMap(before, 4, 3, 5);
    map.heightScale = before.heightScale = 3000;
    Warnings warning;
    ASSERT_EQ(importWorldHeights(map, dir.file("r.pfm"), &warning, ImportSettings{c.region, c.mode}).reason(), "");
    const uint32_t tw = c.region.width == 0 ? map.vertsX : c.region.width;
    const uint32_t th = c.region.height == 0 ? map.vertsY : c.region.height;
    uint64_t off = 0, blocked = 0, clamped = 0;
    for (uint32_t ty = 0; ty < th; ++ty)
      for (uint32_t tx = 0; tx < tw; ++tx) {
        const double units = resampledWorld(src, c.mode, tx, ty, tw, th) * 65536.0 / 3000.0;
        const uint16_t got = groundVertexAt(map, tx, ty).height;
        if (std::isnan(units)) {
          ++blocked;
          if (got != groundVertexAt(before, tx, ty).height) ++off;
          continue;
        }
        const double rounded = std::round(units);
        if (rounded < 0 || rounded > 65535) ++clamped;
        // Exactly half-way the two evaluations may round apart.
        if (std::abs(units - std::floor(units) - 0.5) < 1e-6) continue;
        if (got != std::clamp(rounded, 0.0, 65535.0)) ++off;
      }
    EXPECT_EQ(off, 0u);
    EXPECT_GT(clamped, 0u) << "the case reaches outside the map's range";
    const std::string count = grouped(clamped) + (clamped == 1 ? " vertex clamped" : " vertices clamped");
    const std::string text = warningText(warning);
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), count.size())), count) << text;
    if (c.width == 257) {
      EXPECT_EQ(blocked, std::isnan(c.world(1, 0)) ? 1u : 0u) << "only the no-data sample of weight 1 blocks";
    }
    if (&c == &cases[0]) {
      // The middle column lies at 0 m: height 0, between the clamped ends.
      for (uint32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(groundVertexAt(map, 0, y).height, 0);
        EXPECT_EQ(groundVertexAt(map, 1, y).height, 0);
        EXPECT_EQ(groundVertexAt(map, 2, y).height, 65535);
      }
    }
  }
}

// A sample a 32-bit float does not hold exactly reaches the rule as the
// file gives it: a 64-bit float just across a rounding edge from its
// nearest float, 32-bit integers above 2^24 the same, each in a TIFF made by
// GDAL from raw samples; and the clamp count counts the one beyond the top.
TEST(WorldHeights, WideTiffSamplesReachTheRuleExactly) {
  if (!haveGdal()) GTEST_SKIP() << "GDAL (gdal_translate) is not installed";
  TempDir dir;
  // A double next to `edge`, a value that rounds half-way, whose height
  // under `scale` differs from that of its nearest float (the loop below
  // checks that one was found).
  auto across = [](double edge, float scale) {
    auto height = [scale](double w) { return std::round(w * 65536.0 / scale); };
    for (double w : {std::nextafter(edge, 1e300), std::nextafter(edge, -1e300)})
      if (height(w) != height(static_cast<float>(w))) return w;
    return edge;
  };
  struct Case {
    const char* type;  // GDAL's
    int enviType;      // the ENVI header's data type
    float scale;
    double samples[3];
  };
  const float s64 = 3000;
  // 768 k + 383 is odd: its float is the even 768 k + 384, half-way.
  const float s32 = 50331648;  // 1.5 x 2^25: a height is the sample / 768
  const Case cases[] = {
      {"Float64", 5, s64,
       {across(12345.5 * s64 / 65536, s64), across(65535.5 * s64 / 65536, s64), across(45678.5 * s64 / 65536, s64)}},
      {"Int32", 3, s32, {768.0 * 30000 + 383, 768.0 * 25000 + 383, 768.0 * 40000 + 383}},
      {"UInt32", 13, s32, {768.0 * 30000 + 383, 768.0 * 21846 + 383, 768.0 * 43000 + 383}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Bytes raw;
    for (double v : c.samples) {
      uint8_t b[8];
      if (c.enviType == 5) {
        std::memcpy(b, &v, 8);
      } else if (c.enviType == 3) {
        const auto i = static_cast<int32_t>(v);
        std::memcpy(b, &i, 4);
      } else {
        const auto u = static_cast<uint32_t>(v);
        std::memcpy(b, &u, 4);
      }
      raw.insert(raw.end(), b, b + (c.enviType == 5 ? 8 : 4));
    }
    ASSERT_TRUE(writeBytes(dir.file("w.raw"), raw));
    const std::string header = "ENVI\nsamples = 3\nlines = 1\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\n"
                               "data type = " + std::to_string(c.enviType) + "\ninterleave = bsq\nbyte order = 0\n";
    ASSERT_TRUE(writeBytes(dir.file("w.hdr"), Bytes(header.begin(), header.end())));
    const std::string command = std::string("gdal_translate -q -of GTiff -ot ") + c.type + " '" + dir.file("w.raw") +
                                "' '" + dir.file("w.tif") + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    TerrainMap map;
    makeTestMap(map, 1, 1, 3);
    map.heightScale = c.scale;
    Warnings warning;
    ASSERT_EQ(importWorldHeights(map, dir.file("w.tif"), &warning, ImportSettings{{0, 0, 3, 1}, ResampleMode::kOff})
                  .reason(),
              "");
    uint64_t clamped = 0;
    for (uint32_t x = 0; x < 3; ++x) {
      const double v = c.samples[x];
      const double exact = std::round(v * 65536.0 / c.scale);
      const double viaFloat = std::round(static_cast<double>(static_cast<float>(v)) * 65536.0 / c.scale);
      ASSERT_NE(exact, viaFloat) << "sample " << x << " is not at a rounding edge";
      if (exact < 0 || exact > 65535) ++clamped;
      EXPECT_EQ(groundVertexAt(map, x, 0).height, std::clamp(exact, 0.0, 65535.0)) << x;
    }
    if (clamped == 0) {
      EXPECT_EQ(warningText(warning), "");
    } else {
      EXPECT_NE(warningText(warning).find(": " + grouped(clamped) + (clamped == 1 ? " vertex" : " vertices") + " clamped"),
                std::string::npos)
          << warningText(warning);
    }
  }
}

// A PFM's header with CR LF line ends is read in place, and what follows its
// samples is told, through "/glw" too.
TEST(WorldHeights, APfmWithCrLfAndTrailingBytes) {
  TempDir dir;
  std::string text = "Pf\r\n3 1\r\n-1\r\n";
  for (float v : {16.0f, 32.0f, 48.0f}) text.append(reinterpret_cast<const char*>(&v), 4);
  text += "Pf\r\n";
  ASSERT_TRUE(writeBytes(dir.file("c.pfm"), Bytes(text.begin(), text.end())));
  TerrainMap map;
  makeTestMap(map, 1, 1, 3);
  map.heightScale = 64;
  Warnings warning;
  ASSERT_EQ(importWorldHeights(map, dir.file("c.pfm"), &warning, ImportSettings{{0, 0, 3, 1}, ResampleMode::kOff})
                .reason(),
            "");
  EXPECT_EQ(warningText(warning), "4 bytes follow the raster (another image, or a width or height smaller than meant); they are "
                     "ignored");
  for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(groundVertexAt(map, x, 0).height, 16384u * (x + 1));
}

}  // namespace
