#include "map/vertex_rows.h"
#include "terrain/preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "terrain/ground_heightmap16.h"
#include "terrain/normals.h"
#include "terrain/rebuild_normals.h"
#include "terrain/world_heights.h"
#include "testing/png_files.h"
#include "testing/test_files.h"
#include "testing/map_generator.h"

namespace {

struct Rgb8 {
  int r, g, b;
  bool operator==(const Rgb8&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb8& c) {
  return out << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

// The preview as libpng reads it back: an 8-bit RGB picture.
struct Picture {
  DecodedPng png;
  Rgb8 at(uint32_t x, uint32_t y) const {
    const uint8_t* p = png.rows.data() + y * png.rowBytes + 3 * x;
    return {p[0], p[1], p[2]};
  }
};

Picture readPicture(const std::string& path) {
  Picture picture;
  EXPECT_TRUE(decodeWithLibpng(readBytes(path), &picture.png)) << path;
  EXPECT_EQ(picture.png.colorType, 2);  // RGB
  EXPECT_EQ(picture.png.depth, 8);
  return picture;
}

const float kSqrtHalf = std::sqrt(0.5f);

// A flat map of ground height 0 whose left half faces the light (north-west,
// 45 degrees up) and whose right half faces away from it.
void makeLitMap(TerrainMap& map, uint32_t sectorsX) {
  std::string err;
  ASSERT_TRUE(sizeMap(map, sectorsX, 1).ok());
  map.tileCodeCount = 0;
  for (uint64_t b = 0; b < sectorCount(map); ++b) resetSectorWater(map, b);
  const PackedNormal towards = packNormal(-0.5f, -0.5f, kSqrtHalf), away = packNormal(0.5f, 0.5f, kSqrtHalf);
  for (uint32_t y = 0; y < map.vertsY; ++y)
    for (uint32_t x = 0; x < map.vertsX; ++x) {
      TerrainVertex v{0, 0, 0, x < map.vertsX / 2 ? towards : away};
      ASSERT_EQ(setVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, v), 0);
    }
}

TEST(PreviewTest, ShadeFollowsTheStoredNormalTowardsTheNorthWest) {
  struct Case { float x, y, z; float shade; } cases[] = {
      {-0.5f, -0.5f, kSqrtHalf, 1.0f},           // faces the light
      {0, 0, 1, 0.2f + 0.8f * kSqrtHalf},        // flat
      {0.5f, 0.5f, kSqrtHalf, 0.2f},             // faces away: ambient alone
      {-kSqrtHalf, 0, kSqrtHalf, 0.2f + 0.8f * (0.5f * kSqrtHalf + 0.5f)},  // faces west
      {0, kSqrtHalf, kSqrtHalf, 0.2f + 0.8f * (0.5f - 0.5f * kSqrtHalf)},   // faces south
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
    // Packing keeps three decimals: the shade within a few thousandths.
    EXPECT_NEAR(previewShade(packNormal(c.x, c.y, c.z)), c.shade, 0.004f);
  }
}

// Four lights 45 degrees up from 225, 270, 315 and 360 degrees, each
// weighted by the square of the slope's component along it.
TEST(PreviewTest, MultidirectionalShadeWeighsFourLightsByTheSlope) {
  const float k = kSqrtHalf;
  const float dim = 0.5f - 0.5f * k, bright = 0.5f + 0.5f * k;  // 45 degrees off a light
  struct Case {
    float x, y, z;
    double exaggeration;
    float shade;
  } cases[] = {
      {0, 0, 1, 1, k},                              // flat: sin 45 degrees
      {0, -k, k, 1, 0.5f + 0.5f * (bright + dim) / 2},  // 45 degrees facing north: its light full
      {0, k, k, 1, 0.25f * (bright + dim)},         // ... south: the north light misses it
      {-k, 0, k, 1, 0.5f + 0.5f * bright},          // ... west
      {k, 0, k, 1, 0.5f * dim},                     // ... east
      {-0.5f, -0.5f, k, 1, 0.5f + 0.5f * bright},   // ... north-west
      {0.5f, 0.5f, k, 1, 0.5f * dim},               // ... south-east
      // West at 45 degrees drawn twice as steep: (-2, 0, 1) / sqrt 5.
      {-k, 0, k, 2, static_cast<float>((0.5 * (2 + 1) * k + 0.25 * 2 * (2 * k + 1) * k) / std::sqrt(5.0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z << " x" << c.exaggeration);
    EXPECT_NEAR(multidirectionalShade(packNormal(c.x, c.y, c.z), c.exaggeration), c.shade, 0.004f);
  }
}

// The exposure brings the brightest 5 % of a map's shades up to 0.9, by a
// gain of 1 to 8: a flat map a little, a map of slopes that all face away
// from the lights up to 8 times, one with lit slopes not at all.
TEST(PreviewTest, ExposureComesFromTheMapsShades) {
  const float k = kSqrtHalf;
  struct Case {
    const char* what;
    float x, y, z;   // the normal of the whole map
    double gain;
  } cases[] = {
      {"flat", 0, 0, 1, 0.9 / (724 / 1024.0)},  // sin 45 degrees, to the histogram's 1/1024
      {"all facing south-east", 0.5f, 0.5f, k, 8.0},
      {"all facing north-west", -0.5f, -0.5f, k, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerrainMap map;
    ASSERT_TRUE(sizeMap(map, 2, 2).ok());
    for (uint32_t y = 0; y < map.vertsY; ++y)
      for (uint32_t x = 0; x < map.vertsX; ++x)
        ASSERT_EQ(setVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0,
                            TerrainVertex{0, 0, 0, packNormal(c.x, c.y, c.z)}),
                  0);
    EXPECT_NEAR(previewExposure(map, PreviewStyle{}), c.gain, 0.002);
    // The picture shows it: the map's one shade times the gain, at most 1.
    TempDir dir;
    ASSERT_TRUE(writePreview(map, dir.file("p.png"), GridRegion{}, 0, nullptr, PreviewStyle{1.0, false}).ok());
    const float lit = std::min(1.0f, static_cast<float>(c.gain) * multidirectionalShade(packNormal(c.x, c.y, c.z)));
    EXPECT_NEAR(readPicture(dir.file("p.png")).at(10, 10).g, 146 * (0.35 + 0.65 * lit), 1.0);
  }
}

TEST(PreviewTest, PixelsShowTheLightTheWaterAndTheGrid) {
  TerrainMap map;
  makeLitMap(map, 2);
  // Deep water on the tiles of vertices 40..47 x 10..17 of the right half,
  // and water below the ground (not seen) on those of 50..53 x 10..13.
  for (int32_t y = 10; y < 18; ++y)
    for (int32_t x = 40; x < 54; ++x) {
      const bool below = x >= 50;
      if (below && y >= 14) continue;
      ASSERT_EQ(setVertex(map, x, y, 1, TerrainVertex{0, 0, static_cast<uint16_t>(below ? 0 : 9000), packedUpNormal}), 0);
      uint64_t block;
      int32_t tile;
      tileOf(map, x, y, &block, &tile);
      map.sectors[block].waterIds[tile] = 3;
    }
  TempDir dir;
  std::string err;
  ASSERT_TRUE(writePreview(map, dir.file("p.png"), GridRegion{}, 0).ok());
  const Picture p = readPicture(dir.file("p.png"));
  ASSERT_EQ(p.png.width, 65u);
  ASSERT_EQ(p.png.height, 33u);
  // The tint of height 0, (104, 146, 88), at 0.35 + 0.65 x the shade (the
  // brightest 5 % of the shades are above 0.9: no exposure gain).
  auto tinted = [](float brightness) {
    return Rgb8{static_cast<int>(104 * brightness + 0.5f), static_cast<int>(146 * brightness + 0.5f),
                static_cast<int>(88 * brightness + 0.5f)};
  };
  ASSERT_EQ(previewExposure(map, PreviewStyle{}), 1.0);
  const float towards = 0.35f + 0.65f * multidirectionalShade(packNormal(-0.5f, -0.5f, kSqrtHalf));
  const float away = 0.35f + 0.65f * multidirectionalShade(packNormal(0.5f, 0.5f, kSqrtHalf));
  const Rgb8 lit = tinted(towards), shaded = tinted(away);
  EXPECT_GT(lit.g, shaded.g + 40);
  EXPECT_EQ(p.at(5, 5), lit);
  EXPECT_EQ(p.at(20, 30), lit);
  EXPECT_EQ(p.at(60, 5), shaded);
  EXPECT_EQ(p.at(44, 14), (Rgb8{14, 42, 112}));  // deep water
  EXPECT_EQ(p.at(51, 11), shaded);               // water under the ground
  // The seams: column 0, row 0 and column 32 (the first shaded one) a
  // little darker; with the seams off, as the rest.
  EXPECT_EQ(p.at(0, 5), tinted(towards * 0.86f));
  EXPECT_EQ(p.at(5, 0), tinted(towards * 0.86f));
  EXPECT_EQ(p.at(32, 20), tinted(away * 0.86f));
  ASSERT_TRUE(writePreview(map, dir.file("q.png"), GridRegion{}, 0, nullptr, PreviewStyle{1.0, false}).ok());
  const Picture q = readPicture(dir.file("q.png"));
  EXPECT_EQ(q.at(0, 5), lit);
  EXPECT_EQ(q.at(5, 0), lit);
  EXPECT_EQ(q.at(32, 20), shaded);
  EXPECT_EQ(q.at(60, 5), shaded);
}

TEST(PreviewTest, ScalingAveragesTheAreaEachPixelCovers) {
  TerrainMap map;
  makeLitMap(map, 2);
  TempDir dir;
  std::string err;
  struct Case { uint32_t side, width, height; } cases[] = {{13, 13, 7}, {65, 65, 33}, {130, 130, 66}, {1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    ASSERT_TRUE(writePreview(map, dir.file("s.png"), GridRegion{}, c.side).ok());
    const Picture p = readPicture(dir.file("s.png"));
    EXPECT_EQ(p.png.width, c.width);
    EXPECT_EQ(p.png.height, c.height);
    const Result<PreviewPicture> picture = previewPicture(map, GridRegion{}, c.side);
    ASSERT_TRUE(picture.ok()) << picture.failure().reason;
    EXPECT_EQ(picture.value().width, c.width);
    EXPECT_EQ(picture.value().height, c.height);
  }
  // 13 pixels across 65 vertices: 5 vertices each. Pixel 2 of row 3 covers
  // vertices 10..14 of rows 14.1..18.9, all lit and off the seams; pixel 6
  // covers 30..34, where the seam column 32 and the shaded half begin.
  ASSERT_TRUE(writePreview(map, dir.file("s.png"), GridRegion{}, 13).ok());
  const Picture p = readPicture(dir.file("s.png"));
  const double lit = 104 * (0.35 + 0.65 * multidirectionalShade(packNormal(-0.5f, -0.5f, kSqrtHalf)));
  const double shaded = 104 * (0.35 + 0.65 * multidirectionalShade(packNormal(0.5f, 0.5f, kSqrtHalf)));
  EXPECT_NEAR(p.at(2, 3).r, lit, 0.5);
  // Columns 30, 31 lit, 32 shaded on the seam, 33, 34 shaded, over rows
  // that span 33 / 7 vertices each (none of them row 0).
  const double seam = 0.86;
  const double expected = (2 * lit + shaded * seam + 2 * shaded) / 5;
  EXPECT_NEAR(p.at(6, 3).r, expected, 1.0);
}

TEST(PreviewTest, TheRegionIsDrawnAsInTheWholePicture) {
  TerrainMap map;
  MapGeneratorOptions options;
  options.sectorsX = 3;
  options.sectorsY = 2;
  options.waterShare = 1.0;
  std::string err;
  ASSERT_EQ(generateMap(map, options).reason(), "");
  rebuildNormals(map);
  TempDir dir;
  ASSERT_TRUE(writePreview(map, dir.file("all.png"), GridRegion{}, 0).ok());
  const GridRegion region{40, 20, 30, 25};
  ASSERT_TRUE(writePreview(map, dir.file("part.png"), region, 0).ok());
  const Picture all = readPicture(dir.file("all.png")), part = readPicture(dir.file("part.png"));
  ASSERT_EQ(part.png.width, 30u);
  ASSERT_EQ(part.png.height, 25u);
  for (uint32_t y = 0; y < 25; ++y)
    for (uint32_t x = 0; x < 30; ++x) ASSERT_EQ(part.at(x, y), all.at(40 + x, 20 + y)) << x << "," << y;
  // A region reaching past the map is cut at its edge.
  ASSERT_TRUE(writePreview(map, dir.file("edge.png"), GridRegion{90, 60, 50, 50}, 0).ok());
  const Picture edge = readPicture(dir.file("edge.png"));
  EXPECT_EQ(edge.png.width, 7u);
  EXPECT_EQ(edge.png.height, 5u);
}

TEST(PreviewTest, RefusalsMakeNoFile) {
  TerrainMap map;
  makeLitMap(map, 1);
  TempDir dir;
  struct Case { const char* name; GridRegion region; uint32_t side; const char* message; } cases[] = {
      {"p.jpg", {}, 0, "the name ends in \".jpg\", which this switch does not write; it writes .png (PNG for a name"},
      {"p.png", {}, kMaxPreviewSide + 1, "SIDE is 65537, at most 65536"},
      {"p.png", {33, 0, 0, 0}, 0, "the region starts at vertex (33, 0), outside the map's vertex grid of 33 x 33 (columns 0 to 32, rows 0 to 32)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status written = writePreview(map, dir.file(c.name), c.region, c.side);
    EXPECT_FALSE(written.ok());
    EXPECT_NE(written.reason().find(c.message), std::string::npos) << written.reason();
    EXPECT_FALSE(fileExists(dir.file(c.name)));
  }
  TerrainMap empty;
  const Status written = writePreview(empty, dir.file("e.png"), GridRegion{}, 0);
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(written.reason(), "the map has no sectors to draw");
}

// Luminance of an RGB or a gray picture, pixel by pixel.
std::vector<double> luminance(const DecodedPng& png) {
  std::vector<double> out;
  for (uint32_t y = 0; y < png.height; ++y) {
    const uint8_t* row = png.rows.data() + y * png.rowBytes;
    for (uint32_t x = 0; x < png.width; ++x) {
      if (png.colorType == 2) {
        out.push_back(0.2126 * row[3 * x] + 0.7152 * row[3 * x + 1] + 0.0722 * row[3 * x + 2]);
      } else {
        out.push_back(row[x]);
      }
    }
  }
  return out;
}

// Pearson's correlation of two pictures of one size, without their outer
// pixels (where a hillshade has only half its neighbours).
double correlation(const std::vector<double>& a, const std::vector<double>& b, uint32_t width, uint32_t height) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
  for (uint32_t y = 1; y + 1 < height; ++y)
    for (uint32_t x = 1; x + 1 < width; ++x) {
      const double u = a[uint64_t{y} * width + x], v = b[uint64_t{y} * width + x];
      sa += u, sb += v, saa += u * u, sbb += v * v, sab += u * v, n += 1;
    }
  const double cov = sab / n - sa / n * sb / n;
  return cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
}

// The outside anchor: GDAL's multidirectional hillshade of the exported
// heights, with the heights in world units over a grid of spacing 1.

// The preview `p.png` in `dir` against gdaldem's `shade.png` there: the same
// size, luminances correlated at least 0.95 (recorded as `property`).
void expectPreviewLikeShade(const TempDir& dir, const std::string& property) {
  DecodedPng shade;
  ASSERT_TRUE(decodeWithLibpng(readBytes(dir.file("shade.png")), &shade));
  const Picture preview = readPicture(dir.file("p.png"));
  ASSERT_EQ(shade.width, preview.png.width);
  ASSERT_EQ(shade.height, preview.png.height);
  const double r = correlation(luminance(preview.png), luminance(shade), shade.width, shade.height);
  EXPECT_GE(r, 0.95);
  ::testing::Test::RecordProperty(property, std::to_string(r));
}

TEST(PreviewTest, LuminanceFollowsGdalHillshadeOfTheHeights) {
  if (std::system("command -v gdaldem >/dev/null 2>&1 && command -v gdal_translate >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "gdaldem and gdal_translate (Debian gdal-bin) are not installed";
  TerrainMap map;
  MapGeneratorOptions options;
  options.sectorsX = 4;
  options.sectorsY = 3;
  options.waterShare = 0;
  options.randomOffsets = false;
  std::string err;
  ASSERT_EQ(generateMap(map, options).reason(), "");
  rebuildNormals(map);
  TempDir dir;
  ASSERT_EQ(statusCode(writeGround16(map, dir.file("h.png")), &err), 0);
  ASSERT_EQ(err, "");
  ASSERT_TRUE(writePreview(map, dir.file("p.png"), GridRegion{}, 0).ok());
  // North up: row 0 at the top, one unit a vertex.
  const std::string w = std::to_string(map.vertsX), h = std::to_string(map.vertsY);
  char zFactor[32];
  std::snprintf(zFactor, sizeof zFactor, "%.9g", static_cast<double>(map.heightScale) / 65536.0);
  const std::string commands =
      "cd '" + dir.path() + "' && gdal_translate -q -a_ullr 0 " + h + " " + w + " 0 h.png h.tif && " +
      "gdaldem hillshade -q -multidirectional -alt 45 -z " + zFactor + " -compute_edges -of PNG h.tif shade.png";
  ASSERT_EQ(std::system(commands.c_str()), 0) << commands;
  ASSERT_NO_FATAL_FAILURE(expectPreviewLikeShade(dir, "correlation"));
}

}  // namespace

namespace {

// A model in metres on a grid of 30 metres, made a GeoTIFF by GDAL, goes in
// with the spacing of its geotransform and out as a georeferenced TIFF: the
// hillshade GDAL draws of the export (north up by its geotransform alone)
// is the preview, also with the heights exaggerated.
TEST(PreviewTest, GdalHillshadeOfTheGeoreferencedExportIsThePreview) {
  if (std::system("command -v gdaldem >/dev/null 2>&1 && command -v gdal_translate >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "gdaldem and gdal_translate (Debian gdal-bin) are not installed";
  TempDir dir;
  constexpr uint32_t kSize = 97;
  {
    std::ofstream grid(dir.file("g.asc"));
    grid << "ncols " << kSize << "\nnrows " << kSize << "\nxllcorner 300000\nyllcorner 4000000\ncellsize 30\n";
    for (uint32_t j = 0; j < kSize; ++j)
      for (uint32_t i = 0; i < kSize; ++i) {
        // A ridge running north-east with a peak on it, to 1200 m.
        const double x = i / 96.0, y = j / 96.0;
        const double z = 200 + 1000 * std::exp(-std::pow((x - y) * 4, 2)) * (0.5 + 0.5 * std::sin(6 * x)) +
                         80 * std::cos(11 * y);
        grid << z << (i + 1 < kSize ? " " : "\n");
      }
  }
  const std::string make = "cd '" + dir.path() + "' && gdal_translate -q -ot Float32 -a_srs EPSG:32633 g.asc dem.tif";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  TerrainMap map;
  MapGeneratorOptions options;
  options.sectorsX = 3;
  options.sectorsY = 3;
  options.waterShare = 0;
  options.randomOffsets = false;
  ASSERT_EQ(generateMap(map, options).reason(), "");
  ImportSettings settings;
  settings.spacingAuto = settings.spacingGiven = true;
  settings.fitHeightScale = true;
  WorldImportOutcome outcome;
  ASSERT_TRUE(importWorldHeights(map, dir.file("dem.tif"), nullptr, settings, &outcome).ok());
  settings.spacing = outcome.spacing;
  settings.placement = outcome.placement;
  ASSERT_TRUE(exportWorldHeights(map, dir.file("out.tif"), nullptr, settings).ok());
  for (const double z : {1.0, 3.0}) {
    SCOPED_TRACE(z);
    ASSERT_TRUE(writePreview(map, dir.file("p.png"), GridRegion{}, 0, nullptr, PreviewStyle{z, false}).ok());
    const std::string shade = "cd '" + dir.path() + "' && gdaldem hillshade -q -multidirectional -alt 45 -z " +
                              std::to_string(z) + " -compute_edges -of PNG out.tif shade.png";
    ASSERT_EQ(std::system(shade.c_str()), 0) << shade;
    ASSERT_NO_FATAL_FAILURE(expectPreviewLikeShade(dir, "correlation x" + std::to_string(static_cast<int>(z))));
  }
}

}  // namespace
