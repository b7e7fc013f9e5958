#include "terrain/fill_nodata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "image/tiff_file.h"
#include "testing/other_programs.h"
#include "testing/test_files.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A plane, 3 x + 2 y, `width` x `height`.
std::vector<float> plane(uint32_t width, uint32_t height) {
  std::vector<float> v(uint64_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) v[uint64_t{y} * width + x] = static_cast<float>(3 * x + 2 * y);
  return v;
}

uint64_t missing(const std::vector<float>& v) {
  uint64_t n = 0;
  for (float f : v) n += std::isnan(f) ? 1 : 0;
  return n;
}

TEST(FillNoDataTest, FillsEveryHoleWithinReachAndNothingElse) {
  struct Case {
    const char* what;
    std::vector<uint64_t> holes;  // samples of a 9 x 7 plane without data
  } cases[] = {
      {"no hole", {}},
      {"one sample", {3 * 9 + 4}},
      {"a corner", {0}},
      {"a whole row", {18, 19, 20, 21, 22, 23, 24, 25, 26}},
      {"a block", {10, 11, 12, 19, 20, 21, 28, 29, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> v = plane(9, 7);
    const std::vector<float> before = v;
    for (uint64_t i : c.holes) v[i] = kNaN;
    EXPECT_EQ(fillNoData(v.data(), 9, 7), c.holes.size());
    EXPECT_EQ(missing(v), 0u);
    for (uint64_t i = 0; i < v.size(); ++i) {
      const bool filled = std::find(c.holes.begin(), c.holes.end(), i) != c.holes.end();
      // A sample with data stays; a filled one lies within the plane's range.
      if (filled) {
        ASSERT_TRUE(v[i] >= 0 && v[i] <= 3 * 8 + 2 * 6) << i << ": " << v[i];
      } else {
        ASSERT_EQ(v[i], before[i]) << i;
      }
    }
  }
  // A single hole in a plane gets the plane's value: its four neighbours,
  // one a quadrant, at the same distance.
  std::vector<float> v = plane(9, 7);
  v[3 * 9 + 4] = kNaN;
  fillNoData(v.data(), 9, 7);
  EXPECT_FLOAT_EQ(v[3 * 9 + 4], 3 * 4 + 2 * 3);
  // Only column 0 has data: with a reach of 3, columns 1 to 3 are filled,
  // 4 to 8 stay without.
  v = plane(9, 7);
  for (uint64_t i = 0; i < v.size(); ++i)
    if (i % 9 != 0) v[i] = kNaN;
  EXPECT_EQ(fillNoData(v.data(), 9, 7, 3), 3u * 7);
  for (uint64_t i = 0; i < v.size(); ++i) EXPECT_EQ(std::isnan(v[i]), i % 9 > 3) << i;
  // Nothing to fill from: nothing changes.
  std::vector<float> none(12, kNaN);
  EXPECT_EQ(fillNoData(none.data(), 4, 3), 0u);
  EXPECT_EQ(missing(none), 12u);
}

// gdal_fillnodata on the same hole, 100 pixels and as many smoothing
// passes: the fills agree, and neither leaves a step at the rim or inside
// the hole larger than the largest between neighbours of the model.
TEST(FillNoDataTest, FillsAHoleAsGdalFillnodataDoes) {
  if (!haveGdal() || !commandSucceeds("command -v gdal_fillnodata.py"))
    GTEST_SKIP() << "GDAL (gdal_translate, gdal_fillnodata.py; Debian gdal-bin and python3-gdal) is not installed";
  TempDir dir;
  constexpr uint32_t kSize = 96;
  constexpr double kHole = 30;  // a disc of this diameter, off the centre
  std::ofstream grid(dir.file("g.asc"));
  grid << "ncols " << kSize << "\nnrows " << kSize << "\nxllcorner 0\nyllcorner 0\ncellsize 30\nNODATA_value -9999\n";
  std::vector<bool> hole(kSize * kSize);
  for (uint32_t j = 0; j < kSize; ++j) {
    for (uint32_t i = 0; i < kSize; ++i) {
      const double x = i / static_cast<double>(kSize), y = j / static_cast<double>(kSize);
      const double z = 400 + 300 * std::sin(5 * x) * std::cos(3 * y) + 150 * x * y;
      hole[j * kSize + i] = std::hypot(i - 40.0, j - 52.0) < kHole / 2;
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", hole[j * kSize + i] ? -9999.0 : z);
      grid << text << (i + 1 < kSize ? " " : "\n");
    }
  }
  grid.close();
  const std::string make = "gdal_translate -q -ot Float32 '" + dir.file("g.asc") + "' '" + dir.file("holed.tif") +
                           "' && gdal_fillnodata.py -q -md 100 -si " + std::to_string(kFillSmoothing) + " '" + dir.file("holed.tif") + "' '" + dir.file("gdal.tif") +
                           "' >/dev/null 2>&1";
  ASSERT_TRUE(commandSucceeds(make)) << make;
  FloatImage ours, gdal;
  ASSERT_TRUE(readTiff(ours, dir.file("holed.tif")).ok());
  ASSERT_TRUE(readTiff(gdal, dir.file("gdal.tif")).ok());
  uint64_t holes = 0;
  for (uint64_t i = 0; i < hole.size(); ++i) {
    ASSERT_EQ(std::isnan(ours.samples[i]), hole[i]) << i;
    holes += hole[i] ? 1 : 0;
  }
  EXPECT_EQ(fillNoData(ours.samples.data(), kSize, kSize), holes);
  // Unsmoothed, the fill creases.
  FloatImage rough;
  ASSERT_TRUE(readTiff(rough, dir.file("holed.tif")).ok());
  fillNoData(rough.samples.data(), kSize, kSize, kFillDistance, 0);
  // Agreement inside the hole.
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (uint64_t i = 0; i < hole.size(); ++i) {
    if (!hole[i]) continue;
    const double a = ours.samples[i], b = gdal.samples[i];
    sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
  }
  const double n = static_cast<double>(holes);
  const double r = (sab / n - sa / n * sb / n) / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
  EXPECT_GE(r, 0.95);
  RecordProperty("correlation", std::to_string(r));
  // The largest step between neighbours where the model had data, and the
  // largest at the rim or inside the hole after the fill.
  auto steps = [&](const std::vector<float>& v, int touchingHole) {
    double largest = 0;
    for (uint32_t j = 0; j + 1 < kSize; ++j)
      for (uint32_t i = 0; i + 1 < kSize; ++i) {
        const uint64_t a = uint64_t{j} * kSize + i;
        for (const uint64_t b : {a + 1, a + kSize}) {
          if ((hole[a] ? 1 : 0) + (hole[b] ? 1 : 0) != touchingHole) continue;
          largest = std::max(largest, std::fabs(static_cast<double>(v[a]) - v[b]));
        }
      }
    return largest;
  };
  const double model = steps(ours.samples, 0);
  EXPECT_LE(steps(ours.samples, 1), model);
  EXPECT_LE(steps(gdal.samples, 1), model);
  EXPECT_LE(steps(ours.samples, 2), model);
  EXPECT_LE(steps(gdal.samples, 2), model);
  EXPECT_GT(steps(rough.samples, 2), model);
}

}  // namespace
