/*
 * Checks the arithmetic that turns a file's height values into 16-bit map heights and back, and
 * the rules that place a map on the ground. The first tests work on plain numbers and hand-built
 * georeferences, so they need no other program. The later ones go through GDAL: an ASCII grid
 * becomes a GeoTIFF, importWorldHeights reads it into a map, exportWorldHeights writes it out
 * again, and gdalinfo's account of both files is compared. The settings link the two directions:
 * what an import took from its file must be copied into them before the export.
 */
#include "terrain/world_units.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "image/tiff_file.h"
#include "map/terrain_map.h"
#include "map/vertex_rows.h"
#include "terrain/rebuild_normals.h"
#include "terrain/world_heights.h"
#include "testing/map_generator.h"
#include "testing/other_programs.h"
#include "testing/test_files.h"
#include "testing/warning_text.h"

namespace {

// Feeds the same text to both setters, because their ranges differ: a spacing must be above 0,
// while a base may be any finite number, so "-50" and "0" are refused by one and taken by the
// other. "1e999" looks like a number but overflows a double, and counts as not finite.
TEST(WorldUnitsTest, SettingsTakeFiniteNumbersAndLeaveTheOldOnARefusal) {
  struct Case {
    const char* text;
    bool spacingTaken, baseTaken;
    // Read only where a setter takes the text; the 0 in the rows refused by both is never
    // compared.
    double value;
  } cases[] = {
      {"30", true, true, 30},    {"0.5", true, true, 0.5}, {"-50", false, true, -50}, {"0", false, true, 0},
      {"abc", false, false, 0},  {"30x", false, false, 0}, {" 30", false, false, 0},  {"inf", false, false, 0},
      {"nan", false, false, 0},  {"1e999", false, false, 0}, {"", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ImportSettings s;
    // No case holds 7, so finding it afterwards proves that a refusal left the field alone.
    s.spacing = 7;
    s.heightBase = 7;
    const Status spacing = setSpacing(&s, c.text);
    EXPECT_EQ(spacing.ok(), c.spacingTaken) << spacing.reason();
    EXPECT_EQ(s.spacing, c.spacingTaken ? c.value : 7.0);
    EXPECT_EQ(s.spacingGiven, c.spacingTaken);
    if (!c.spacingTaken) {
      EXPECT_NE(spacing.reason().find("\"/spacing\" takes S"), std::string::npos);
    }
    const Status base = setHeightBase(&s, c.text);
    EXPECT_EQ(base.ok(), c.baseTaken) << base.reason();
    EXPECT_EQ(s.heightBase, c.baseTaken ? c.value : 7.0);
  }
  ImportSettings s;
  // The later setting wins: a number after "auto" must clear the flag, or the file's spacing would
  // still replace it.
  ASSERT_TRUE(setSpacing(&s, "auto").ok());
  EXPECT_TRUE(s.spacingAuto);
  ASSERT_TRUE(setSpacing(&s, "2").ok());
  EXPECT_FALSE(s.spacingAuto);
}

// Every height comes back from its file value: exactly, bit for bit as
// before, without a spacing or base; to the same height with them.
TEST(WorldUnitsTest, EveryHeightComesBackFromItsFileValue) {
  struct Case {
    double spacing, base;
    float scale;
  } cases[] = {{1, 0, 2048}, {1, 0, 0.001f}, {30, -50, 33.288578f}, {0.25, 1000, 6000}, {1, 123.5, 1}, {5, 0, 1e6f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "spacing " << c.spacing << " base " << c.base << " scale " << c.scale);
    ImportSettings s;
    s.spacing = c.spacing;
    s.heightBase = c.base;
    // With spacing 1 and base 0 the conversion must equal the older formula exactly, hence the
    // comparisons without tolerance below. For height 32768 and scale 2048 the value is 1024, and
    // 1024 * 65536 / 2048 is 32768 again.
    const bool plain = c.spacing == 1 && c.base == 0;
    // The counter is wider than a height: a uint16_t would wrap from 65535 to 0 and the loop would
    // not end.
    for (uint32_t h = 0; h <= 65535; ++h) {
      const auto height = static_cast<uint16_t>(h);
      const float value = fileValueOf(height, c.scale, s);
      if (plain) {
        ASSERT_EQ(value, worldHeightOf(height, c.scale)) << h;
        ASSERT_EQ(heightUnitsOf(value, s, c.scale), static_cast<double>(value) * 65536.0 / c.scale) << h;
      }
      // The value is a float, so the way back may miss the whole number slightly; rounding must
      // still find it. With spacing 0.25, base 1000 and scale 6000, height 32768 is 3000 world
      // units and 1750 in the file.
      ASSERT_EQ(std::round(heightUnitsOf(value, s, c.scale)), h) << h << " as " << value;
    }
  }
}

// Pins the scale from both sides: the highest value must not pass 65535, yet with the next smaller
// float it would. For 1000 the scale is about 1000.015, that is 1000 * 65536 / 65535.
TEST(WorldUnitsTest, FittedScaleIsTheSmallestThatHoldsTheHighestValue) {
  for (const double highest : {1000.0, 31.5, 1e-30, 0.75, 65535.0, 1e35}) {
    SCOPED_TRACE(highest);
    const Result<float> fitted = fittedHeightScale(highest);
    ASSERT_TRUE(fitted.ok()) << fitted.failure().reason;
    const float s = fitted.value();
    EXPECT_LE(highest * 65536.0 / s, 65535.0);
    EXPECT_GT(highest * 65536.0 / std::nextafter(s, 0.0f), 65535.0);
    EXPECT_EQ(std::round(highest * 65536.0 / s), 65535.0);
  }
  // No usable scale exists for these: zero and negative heights, one so small that its scale would
  // be a subnormal float, and two beyond a float's range.
  for (const double highest : {0.0, -5.0, 1e-41, 1e300, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(highest);
    const Result<float> fitted = fittedHeightScale(highest);
    ASSERT_FALSE(fitted.ok());
    EXPECT_NE(fitted.failure().reason.find("the heightScale stays as it was"), std::string::npos);
  }
}

// A north-up georeference in UTM zone 33 north. The origin is the upper-left corner: 5001950 is
// 5000000 plus 65 rows of 30 m, which matches the grid of writeGrid. Both pixel sizes are positive
// here, though GDAL reports the vertical one as negative.
GeoReference utm(double pixelX, double pixelY) {
  GeoReference g;
  g.hasTransform = true;
  g.originX = 500000;
  g.originY = 5001950;
  g.pixelX = pixelX;
  g.pixelY = pixelY;
  g.modelType = 1;
  g.projectedCode = 32633;
  return g;
}

TEST(WorldUnitsTest, AutoSpacingTakesSquareMetricStepsAndSaysWhyNot) {
  GeoReference none;
  // Its pixels are square and metric, so the rotation is the only ground for a refusal.
  GeoReference rotated = utm(30, 30);
  rotated.rotated = true;
  GeoReference degrees = utm(0.001, 0.001);
  degrees.originX = 14.5;  // zone 33 runs from 12 to 18 degrees east
  degrees.originY = 46;
  degrees.modelType = 2;
  degrees.projectedCode = 0;
  degrees.geographicCode = 4326;
  // Copied after all fields of `degrees` are set, so only the latitude differs. Being south of the
  // equator turns the suggested code from 32633 into 32733.
  GeoReference south = degrees;
  south.originY = -33;
  // 65 vertices make 64 steps. The 65 x 98 picture resampled onto them has steps of 30 m across
  // but 97 * 30 / 64, about 45.5 m, down, so no single spacing fits.
  const VertexRect grid{0, 0, 65, 65};
  struct Case {
    const GeoReference* geo;
    uint32_t width, height;
    ResampleMode mode;
    double spacing;       // 0: refused
    const char* message;  // a part of the refusal
  } cases[] = {
      {nullptr, 65, 65, ResampleMode::kOff, 30, ""},
      {nullptr, 129, 129, ResampleMode::kCubic, 60, ""},  // 128 steps of 30 m on 64
      {nullptr, 129, 129, ResampleMode::kOff, 30, ""},    // cropped: the pixel is the step
      {nullptr, 65, 98, ResampleMode::kLinear, 0, "more than 1 % apart"},
      {&none, 65, 65, ResampleMode::kOff, 0, "has no geotransform"},
      {&rotated, 65, 65, ResampleMode::kOff, 0, "rotated or sheared"},
      {&degrees, 65, 65, ResampleMode::kOff, 0, "gdalwarp -t_srs EPSG:32633 'd.tif' 'd-utm.tif'"},
      {&south, 65, 65, ResampleMode::kOff, 0, "gdalwarp -t_srs EPSG:32733 "},
  };
  const GeoReference metric = utm(30, 30);
  for (const Case& c : cases) {
    const GeoReference& geo = c.geo != nullptr ? *c.geo : metric;
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " " << c.message);
    const GeoStep step = geoStepOf(geo, c.width, c.height, grid, c.mode);
    const Result<double> taken = autoSpacing(geo, step, c.width, c.height, "d.tif");
    if (c.spacing == 0) {
      ASSERT_FALSE(taken.ok());
      EXPECT_NE(taken.failure().reason.find(c.message), std::string::npos) << taken.failure().reason;
    } else {
      ASSERT_TRUE(taken.ok()) << taken.failure().reason;
      EXPECT_DOUBLE_EQ(taken.value(), c.spacing);
    }
  }
}

// A spacing of 30.2 is within 1 % of the file's 30 and passes silently, and so does any spacing
// when the file has no georeference to compare with. At 10 the ground is squeezed to a third of
// its width, hence "3 times as steep" (30 / 10).
TEST(WorldUnitsTest, AGivenSpacingThatIsNotTheFilesIsWarnedOf) {
  const GeoReference geo = utm(30, 30);
  const GeoStep step{30, 30};
  EXPECT_EQ(spacingMismatch(geo, step, 30.2, "d.tif"), "");
  EXPECT_EQ(spacingMismatch(GeoReference{}, step, 10, "d.tif"), "");
  EXPECT_EQ(spacingMismatch(geo, step, 10, "d.tif"),
            "the spacing in force is 10 file units a grid step, but 'd.tif' gives 30 (its pixels are 30 x 30): its "
            "ground comes in 3 times as steep as it is; give \"/spacing\" 30 or \"/spacing auto\"");
}

TEST(WorldUnitsTest, ExportsLieAtTheMapsCornerOrWhereTheirFileLay) {
  TerrainMap map;
  ASSERT_TRUE(sizeMap(map, 2, 1).ok());  // 65 x 33 vertices
  ImportSettings s;
  s.spacing = 10;
  struct Case {
    // Origins are outer pixel corners, half a step from the vertex centres: 500005 - 5 and 5001945
    // + 5. Rows run south, so the region at (5, 3) adds 5 * 10 to x and takes 3 * 10 from y.
    // Without a placement the top is 33 * 10 = 330.
    VertexRect rect;
    bool placed;
    double originX, originY;
  } cases[] = {
      {{0, 0, 65, 33}, false, 0, 330},           // the lower-left corner at (0, 0)
      {{5, 3, 10, 10}, false, 50, 300},          // a region where it lies in the whole
      {{0, 0, 65, 33}, true, 500000, 5001950},   // the file's corner
      {{5, 3, 10, 10}, true, 500050, 5001920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.x << " " << c.placed);
    // The settings are shared by the cases, so a placement left from the one before has to go.
    s.placement = MapPlacement{};
    if (c.placed) {
      s.placement.fromFile = true;
      s.placement.x0 = 500005;  // the centre of vertex (0, 0)
      s.placement.y0 = 5001945;
      s.placement.crs.keys = {1, 1, 0, 1, 3072, 0, 1, 32633};
    }
    const GeoReference g = exportGeoReference(map, c.rect, s);
    EXPECT_DOUBLE_EQ(g.originX, c.originX);
    EXPECT_DOUBLE_EQ(g.originY, c.originY);
    EXPECT_EQ(g.pixelX, 10);
    EXPECT_EQ(g.pixelY, 10);
    EXPECT_EQ(g.keys, s.placement.crs.keys);
  }
}

// ---- With GDAL: its files in, ours out to it.

std::string shell(const std::string& command) {
  // Returns only what the command prints; its exit status is not looked at. Callers that expect
  // silence therefore add 2>&1, so that an error message makes the result non-empty.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// An ASCII grid of `size` x `size` samples of 30 m, the lower-left corner
// at (500000, 5000000): a hill from `low` to `high`; `hole` samples of no
// data around the centre (a square of that side), -9999.
void writeGrid(const std::string& path, uint32_t size, double low, double high, uint32_t hole = 0) {
  std::ofstream out(path);
  out << "ncols " << size << "\nnrows " << size << "\nxllcorner 500000\nyllcorner 5000000\ncellsize 30\n"
      << "NODATA_value -9999\n";
  char text[32];
  for (uint32_t j = 0; j < size; ++j) {
    for (uint32_t i = 0; i < size; ++i) {
      // Dividing by 2.0 keeps this in doubles, so samples left of the centre come out negative
      // instead of wrapping. At size 65, sample 32 gives x = 0.
      const double x = (i - (size - 1) / 2.0) / size, y = (j - (size - 1) / 2.0) / size;
      // Stays above 0, so with `high` above `low` the hill does not dip under `low`. The centre is
      // exactly `high`, but the sine tilts the hill and its top lies slightly beside and above
      // that. The tilt also makes a mirrored or transposed picture differ from the original.
      const double t = std::exp(-(x * x + y * y) * 12) * (1 + 0.1 * std::sin(9 * x + 4 * y));
      const bool inHole = hole > 0 && std::abs(static_cast<double>(i) - size / 2.0) < hole / 2.0 &&
                          std::abs(static_cast<double>(j) - size / 2.0) < hole / 2.0;
      std::snprintf(text, sizeof text, "%.3f", inHole ? -9999.0 : low + (high - low) * t);
      out << text << (i + 1 < size ? " " : "\n");
    }
  }
}

// The corners of the hill reach the low value, the top the high one.
double lowestOf(const FloatImage& image) {
  // Stays infinite when the image holds no number at all.
  double low = INFINITY;
  for (float v : image.samples)
    if (!std::isnan(v)) low = std::min<double>(low, v);
  return low;
}

// Gives each test its own map and directory, so imports may change them freely, and skips the test
// when a GDAL tool it probes for is absent.
class WithGdal : public ::testing::Test {
 protected:
  void SetUp() override {
    // haveGdal looks for gdal_translate only, so gdalinfo needs its own probe.
    if (!haveGdal() || !commandSucceeds("command -v gdalinfo"))
      GTEST_SKIP() << "GDAL (gdal_translate, gdalinfo; Debian gdal-bin) is not installed";
    MapGeneratorOptions options;
    // Two sectors a side make 65 x 65 vertices, the size of the grids written below, so samples
    // and vertices match one to one.
    options.sectorsX = 2;
    options.sectorsY = 2;
    // Without water no water-level warning can appear, which the tests that expect an empty
    // warning text rely on.
    options.waterShare = 0;
    ASSERT_TRUE(generateMap(map, options).ok());
    rebuildNormals(map);
  }

  // gdal_translate of an ASCII grid into a Float32 GeoTIFF in `srs`.
  std::string translate(const std::string& name, const std::string& options) {
    // Reads g.asc from the test's directory, so writeGrid must have run before.
    const std::string tif = dir.file(name);
    const std::string command = "gdal_translate -q -ot Float32 " + options + " '" + dir.file("g.asc") + "' '" + tif +
                                "' 2>&1";
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(shell(command), "") << command;
    return tif;
  }

  TerrainMap map;
  TempDir dir;
};

// A UTM model of 30 m pixels in, with the spacing from its geotransform,
// a base below its lowest value and the heightScale fitted, then out to
// GDAL: the same place, CRS and values.
TEST_F(WithGdal, AUtmModelGoesInAtItsTrueShapeAndBackOutWhereItLay) {
  writeGrid(dir.file("g.asc"), 65, -50, 950);
  const std::string dem = translate("dem.tif", "-a_srs EPSG:32633");
  FloatImage source;
  ASSERT_TRUE(readTiff(source, dem).ok());
  ImportSettings s;
  s.spacingAuto = s.spacingGiven = true;
  s.heightBase = -50;
  s.fitHeightScale = true;
  Warnings warning;
  Warnings told;
  WorldImportOutcome outcome;
  const Status imported = importWorldHeights(map, dem, &warning, s, &outcome);
  ASSERT_TRUE(imported.ok()) << imported.reason();
  EXPECT_EQ(warningText(warning), "");  // nothing clamped: the lowest is the base, the highest fits
  ASSERT_TRUE(outcome.spacingTaken && outcome.scaleFitted && outcome.placement.fromFile);
  EXPECT_EQ(outcome.spacing, 30);
  // The file's range, -50 to its top, is the map's 0 to 65535.
  double high = -INFINITY;
  // Measured from the samples, because the hill's top is not exactly the 950 asked for.
  for (float v : source.samples) high = std::max<double>(high, v);
  // Subtracting the base and dividing by the spacing gives world units: a top of 970 would be 1020
  // / 30 = 34, and the scale about 34.0005.
  EXPECT_EQ(map.heightScale, fittedHeightScale((high + 50) / 30).value());
  uint16_t lowest = 65535, highest = 0;
  for (uint32_t y = 0; y < map.vertsY; ++y)
    for (uint32_t x = 0; x < map.vertsX; ++x) {
      TerrainVertex v;
      ASSERT_EQ(getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &v), 0);
      lowest = std::min(lowest, v.height);
      highest = std::max(highest, v.height);
    }
  EXPECT_EQ(highest, 65535);
  // heightUnitsOf and the export work from the settings, so the spacing the import found has to be
  // put there.
  s.spacing = outcome.spacing;
  s.spacingAuto = false;
  EXPECT_EQ(lowest, std::round(heightUnitsOf(static_cast<float>(lowestOf(source)), s, map.heightScale)));

  // Carries the file's position and CRS to the export; without it the map would lie at (0, 0), as
  // the region below does.
  s.placement = outcome.placement;
  ASSERT_TRUE(exportWorldHeights(map, dir.file("out.tif"), &told, s).ok());
  const nlohmann::json in = nlohmann::json::parse(shell("gdalinfo -json '" + dem + "'"));
  const nlohmann::json out = nlohmann::json::parse(shell("gdalinfo -json '" + dir.file("out.tif") + "'"));
  EXPECT_EQ(out["geoTransform"], in["geoTransform"]);
  EXPECT_EQ(out["geoTransform"][1], 30.0);
  EXPECT_EQ(out["geoTransform"][5], -30.0);
  EXPECT_EQ(out["coordinateSystem"]["wkt"], in["coordinateSystem"]["wkt"]);
  EXPECT_NE(out["coordinateSystem"]["wkt"].get<std::string>().find("UTM zone 33N"), std::string::npos);
  // Back within half a height step (and the float's own rounding).
  FloatImage back;
  ASSERT_TRUE(readTiff(back, dir.file("out.tif")).ok());
  ASSERT_EQ(back.samples.size(), source.samples.size());
  // Half of one height unit, in the file's own units: scale / 65536 is a unit in world terms,
  // times the spacing of 30. At a scale of 34 that is about 0.0078.
  const double half = 0.5 * map.heightScale / 65536.0 * 30;
  for (size_t i = 0; i < back.samples.size(); ++i) {
    const double ulp = std::nextafter(std::fabs(source.samples[i]), INFINITY) - std::fabs(source.samples[i]);
    ASSERT_LE(std::fabs(back.samples[i] - source.samples[i]), half + ulp) << i;
  }
  // Without a GeoTIFF behind the map, a region lies where it lies in the
  // whole, from the map's lower-left corner at (0, 0).
  s.placement = MapPlacement{};
  // Column 8 starts at 8 * 30 = 240; the whole map is 65 * 30 = 1950 high, so row 4 starts at 1950
  // - 120 = 1830.
  s.region = GridRegion{8, 4, 10, 10};
  ASSERT_TRUE(exportWorldHeights(map, dir.file("part.tif"), &told, s).ok());
  const nlohmann::json part = nlohmann::json::parse(shell("gdalinfo -json '" + dir.file("part.tif") + "'"));
  EXPECT_EQ(part["geoTransform"], nlohmann::json::parse("[240.0, 30.0, 0.0, 1830.0, 0.0, -30.0]"));
}

TEST_F(WithGdal, AutoSpacingRefusesDegreesAndAGivenOneIsCheckedAgainstTheFile) {
  writeGrid(dir.file("g.asc"), 65, 0, 900);
  // The -a_ullr corners replace the grid's metre extent with a small patch in degrees, inside zone
  // 33.
  const std::string geographic = translate("deg.tif", "-a_srs EPSG:4326 -a_ullr 14.5 46.05 14.55 46");
  const std::string utm = translate("utm.tif", "-a_srs EPSG:32633");
  // Kept to show that a refused import leaves the map's scale as it was.
  const float scale = map.heightScale;
  ImportSettings s;
  s.spacingAuto = s.spacingGiven = true;
  Warnings warning;
  const Status refused = importWorldHeights(map, geographic, &warning, s);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.reason().find("is geographic (EPSG:4326): its pixels are"), std::string::npos) << refused.reason();
  EXPECT_NE(refused.reason().find("gdalwarp -t_srs EPSG:32633 '" + geographic + "' '" + dir.file("deg-utm.tif") + "'"),
            std::string::npos)
      << refused.reason();
  EXPECT_EQ(map.heightScale, scale);
  // The line it gives makes a file the setting takes.
  const std::string warp = "gdalwarp -q -t_srs EPSG:32633 '" + geographic + "' '" + dir.file("deg-utm.tif") + "' 2>&1";
  ASSERT_EQ(shell(warp), "") << warp;
  const Status warped = importWorldHeights(map, dir.file("deg-utm.tif"), &warning, s);
  EXPECT_TRUE(warped.ok()) << warped.reason();

  ImportSettings given;
  given.spacingGiven = true;
  given.spacing = 10;
  // Emptied before each import, so the text checked comes from that import alone.
  warning = Warnings{};
  ASSERT_TRUE(importWorldHeights(map, utm, &warning, given).ok());
  EXPECT_NE(warningText(warning).find("the spacing in force is 10 file units a grid step, but '" + utm + "' gives 30"),
            std::string::npos)
      << warningText(warning);
  // About 0.3 % off the file's 30, too little for a warning.
  given.spacing = 30.1;
  warning = Warnings{};
  ASSERT_TRUE(importWorldHeights(map, utm, &warning, given).ok());
  EXPECT_EQ(warningText(warning), "");
}

}  // namespace
