/*
 * Checks that GeoTIFF tags are parsed, rebuilt for export and read back from files. The first two
 * tests pass key directories straight to parseGeoKeys and keysWithAreaPixels; the other two go
 * through TIFF files in a temporary directory. A directory is a run of 16-bit values: a header of
 * four that ends in the number of keys, then four for each key (id, tag, count, and a value or an
 * offset).
 */
#include "image/geotiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/tiff_file.h"
#include "testing/other_programs.h"
#include "testing/test_files.h"

namespace {

// A key with tag 0 carries its value inline; otherwise count and offset pick from the doubles (tag
// 34736) or the text (tag 34737). The range in a refusal excludes its end: count 2 at offset 1
// claims values 1 to 3. Offset 65535 with count 1 must end at 65536, which a 16-bit sum would wrap
// to 0.
TEST(GeoTiffTest, KeyDirectoriesAreCheckedAgainstWhatTheyPointInto) {
  const std::vector<double> doubles = {1.5, 2.5};
  // The length is given because a plain literal would lose the closing NUL: seven characters and
  // the NUL make the 8 of the refusal.
  const std::string ascii("WGS 84|\0", 8);
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
    const char* refusal;  // a part of it, or null
    uint16_t modelType, projected;
  } cases[] = {
      {"none", {}, nullptr, 0, 0},
      {"projected", {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32633}, nullptr, 1, 32633},
      {"a double and the text", {1, 1, 0, 2, 2057, 34736, 2, 0, 2049, 34737, 7, 0}, nullptr, 0, 0},
      {"short header", {1, 1, 0}, "fewer than its header of 4", 0, 0},
      {"more keys than values", {1, 1, 0, 3, 1024, 0, 1, 1}, "claims 3 keys (16 values) but holds 8", 0, 0},
      {"doubles beyond", {1, 1, 0, 1, 2057, 34736, 2, 1}, "claims values 1 to 3 of tag 34736, which holds 2", 0, 0},
      {"text beyond", {1, 1, 0, 1, 2049, 34737, 9, 0}, "of tag 34737, which holds 8", 0, 0},
      {"offset at the end", {1, 1, 0, 1, 2057, 34736, 1, 65535}, "claims values 65535 to 65536", 0, 0},
      {"an unknown tag", {1, 1, 0, 1, 2057, 1234, 1, 0}, "not one of the GeoTIFF parameter tags", 0, 0},
      {"many values inline", {1, 1, 0, 1, 1024, 0, 2, 1}, "holds only one", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GeoReference geo;
    const Status parsed = parseGeoKeys(c.keys, doubles, ascii, &geo);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(parsed.ok()) << parsed.reason();
      EXPECT_EQ(geo.modelType, c.modelType);
      EXPECT_EQ(geo.projectedCode, c.projected);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_NE(parsed.reason().find(c.refusal), std::string::npos) << parsed.reason();
    }
  }
}

// Key 1025 is the raster type, and its value 1 says that a pixel is an area. In the last row it
// goes between 1024 and 3072 and the header's count rises from 2 to 3. A directory with a false
// count loses its keys: the second row drops 1024.
TEST(GeoTiffTest, ExportsSayAPixelIsAnArea) {
  struct Case {
    std::vector<uint16_t> keys, expected;
  } cases[] = {
      {{}, {1, 1, 0, 1, 1025, 0, 1, 1}},
      {{1, 1, 0, 9, 1024, 0, 1, 1}, {1, 1, 0, 1, 1025, 0, 1, 1}},  // counts more keys than it holds
      {{1, 1, 0, 1, 1025, 0, 1, 2}, {1, 1, 0, 1, 1025, 0, 1, 1}},  // a point becomes an area
      {{1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32633},
       {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633}},  // in the order of the ids
  };
  for (const Case& c : cases) EXPECT_EQ(keysWithAreaPixels(c.keys), c.expected);
}

TEST(GeoTiffTest, ReadsWhereGdalPutsItsPixels) {
  if (!haveGdal()) GTEST_SKIP() << "GDAL (gdal_translate; Debian gdal-bin) is not installed";
  TempDir dir;
  // The lower left corner is (1000, 2000) and three rows of 10 rise from it, hence the top left
  // origin (1000, 2030) below.
  const std::string grid = "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 10\n1 2 3 4\n5 6 7 8\n9 10 11 12\n";
  ASSERT_TRUE(writeBytes(dir.file("g.asc"), std::vector<uint8_t>(grid.begin(), grid.end())));
  struct Case {
    const char* options;
    double originX, originY;
    uint16_t modelType;
    bool geographic;
  } cases[] = {
      {"-a_srs EPSG:32633", 1000, 2030, 1, false},
      // A pixel that is a point is tied at its centre: the corner is half a pixel out.
      {"-a_srs EPSG:32633 -mo AREA_OR_POINT=Point", 1000, 2030, 1, false},
      {"-a_srs EPSG:4326 -a_ullr 14 46 14.4 45.7", 14, 46, 2, true},
      {"", 1000, 2030, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The options stay unquoted so that the shell splits them into arguments.
    const std::string command = std::string("gdal_translate -q -ot Float32 ") + c.options + " '" + dir.file("g.asc") +
                                "' '" + dir.file("g.tif") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Result<GeoReference> geo = readGeoReference(dir.file("g.tif"));
    ASSERT_TRUE(geo.ok()) << geo.failure().reason;
    EXPECT_TRUE(geo.value().hasTransform);
    EXPECT_FALSE(geo.value().rotated);
    EXPECT_DOUBLE_EQ(geo.value().originX, c.originX);
    EXPECT_DOUBLE_EQ(geo.value().originY, c.originY);
    EXPECT_EQ(geo.value().modelType, c.modelType);
    EXPECT_EQ(geo.value().geographic(), c.geographic);
  }
  // A TIFF without GeoTIFF tags has none.
  FloatImage image;
  image.width = image.keptWidth = 2;
  image.height = image.keptHeight = 1;
  image.samples = {1, 2};
  ASSERT_TRUE(writeTiff(image, dir.file("plain.tif")).ok());
  const Result<GeoReference> plain = readGeoReference(dir.file("plain.tif"));
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain.value().hasTransform);
  EXPECT_TRUE(plain.value().keys.empty());
}

// A file whose key directory counts more keys than it holds: the tags are
// refused, naming what is wrong, and the samples still read.
TEST(GeoTiffTest, AKeyDirectoryThatLiesIsRefusedAndTheSamplesStillRead) {
  TempDir dir;
  FloatImage image;
  image.width = image.keptWidth = 3;
  image.height = image.keptHeight = 2;
  image.samples = {1, 2, 3, 4, 5, 6};
  GeoReference geo;
  // No keys are set here: the writer supplies the one raster type key searched for below.
  geo.hasTransform = true;
  geo.pixelX = geo.pixelY = 30;
  geo.originX = 500000;
  geo.originY = 5000000;
  ASSERT_TRUE(writeTiff(image, dir.file("g.tif"), nullptr, &geo).ok());
  std::vector<uint8_t> bytes = readBytes(dir.file("g.tif"));
  // The directory as it is written: version 1.1.0, 1 key, the raster type.
  const std::vector<uint8_t> keys = {1, 0, 1, 0, 0, 0, 1, 0, 0x01, 0x04, 0, 0, 1, 0, 1, 0};
  const auto at = std::search(bytes.begin(), bytes.end(), keys.begin(), keys.end());
  ASSERT_NE(at, bytes.end());
  // Read once before the damage, so that the later refusal can be put down to the changed byte.
  const Result<GeoReference> good = readGeoReference(dir.file("g.tif"));
  ASSERT_TRUE(good.ok()) << good.failure().reason;
  EXPECT_EQ(good.value().originX, 500000);
  EXPECT_EQ(good.value().pixelY, 30);
  // Byte 6 is the low half of the header's fourth value, the key count: 4 + 4 * 9 = 40 values. The
  // file keeps its length, so the offsets in it still hold.
  at[6] = 9;  // 9 keys in 8 values
  ASSERT_TRUE(writeBytes(dir.file("g.tif"), bytes));
  const Result<GeoReference> lying = readGeoReference(dir.file("g.tif"));
  ASSERT_FALSE(lying.ok());
  EXPECT_EQ(lying.failure().reason, "the GeoKeyDirectory claims 9 keys (40 values) but holds 8 values");
  FloatImage read;
  ASSERT_TRUE(readTiff(read, dir.file("g.tif")).ok());
  EXPECT_EQ(read.samples, image.samples);
}

}  // namespace
