/*
 * Writes one small picture in each float format, then reads it back through detection and
 * readFloatRows under several crops. The same sample() function fills the picture and gives the
 * expected values, so no reference files are needed. A recording sink notes the shape, the order
 * of the rows and their values. The second test feeds bare signatures to the detection functions.
 */
#include "image/image_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "image/exr_file.h"
#include "image/pfm_file.h"
#include "image/raw32_file.h"
#include "image/tiff_file.h"
#include "testing/recorded_rows.h"
#include "testing/test_files.h"

namespace {

// The sides differ, so a reader that swapped width and height would be noticed.
constexpr uint32_t kWidth = 57, kHeight = 70;

// The values are multiples of 0.25 from -9.5 to 222.25, which a float holds exactly, so they can
// be compared with ==. The one NaN, at (9, 20), checks that missing heights survive the trip.
float sample(uint32_t x, uint32_t y) { return x == 9 && y == 20 ? NAN : static_cast<float>(x * 3 + y * 11) * 0.25f - 9.5f; }

FloatImage source() {
  FloatImage image;
  startFloatImage(image, kWidth, kHeight, FloatCrop{});
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) image.samples.push_back(sample(x, y));
  return image;
}

// Every float format is told by the signature table (R32 by its name) and
// read through the one dispatch: only the kept rows come, each once, in the
// file's order (a PFM's bottom row first), with the file's values.
TEST(FloatFormats, EachDeliversTheKeptRowsOnceInTheFilesOrder) {
  TempDir dir;
  const FloatImage image = source();
  struct Case {
    const char* name;
    FloatFormat format;
    // writeTiff takes a further defaulted parameter, and defaults are not part of a function's
    // type, so it needs the lambda to fit this pointer.
    Status (*write)(const FloatImage&, const std::string&, Warnings*);
    bool bottomUp;
  } cases[] = {
      {"w.tif", FloatFormat::kTiff, [](const FloatImage& i, const std::string& p, Warnings* w) { return writeTiff(i, p, w); }, false},
      {"w.exr", FloatFormat::kExr, writeExr, false},
      {"w.pfm", FloatFormat::kPfm, writePfm, true},
      {"w.r32", FloatFormat::kRaw32, writeRaw32, false},
  };
  // The whole picture, an inner part (rows 5 to 49, columns 0 to 39, with the NaN inside), a
  // single sample, and a crop that runs past both edges and must be cut to rows 60 to 69 and 57
  // columns.
  struct Keep { uint32_t y0, rows, columns; } keeps[] = {{0, kHeight, kWidth}, {5, 45, 40}, {33, 1, 1}, {60, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(c.write(image, path, nullptr).ok());
    for (const Keep& k : keeps) {
      SCOPED_TRACE(k.y0);
      InputFile file;
      ASSERT_TRUE(file.open(path).ok());
      uint8_t head[kFormatProbeBytes];
      const Result<uint64_t> n = file.readInto(head, sizeof head);
      ASSERT_TRUE(n.ok());
      // PFM and R32 go on reading from this same open file, so the probed bytes must be back in
      // it.
      file.unread(head, n.value());
      const FloatFormat format = namedRaw32(path) ? FloatFormat::kRaw32 : detectFloatFormat(head, n.value());
      ASSERT_EQ(format, c.format);
      RecordedRows recorded;
      const Status read = readFloatRows(file, path, format, kWidth, kHeight, recordingSink(recorded, k.y0, k.rows, k.columns), nullptr);
      ASSERT_TRUE(read.ok()) << read.reason();
      EXPECT_EQ(recorded.shape.width, kWidth);
      EXPECT_EQ(recorded.shape.height, kHeight);
      const uint32_t end = std::min(kHeight, k.y0 + k.rows), columns = std::min(kWidth, k.columns);
      std::vector<uint32_t> want;
      for (uint32_t y = k.y0; y < end; ++y) want.push_back(y);
      // For rows 5 to 49 a PFM must deliver 49 first and 5 last.
      if (c.bottomUp) std::reverse(want.begin(), want.end());
      EXPECT_EQ(recorded.order, want);
      for (const auto& [y, values] : recorded.rows) {
        ASSERT_EQ(values.size(), columns);
        for (uint32_t x = 0; x < columns; ++x) {
          const float v = sample(x, y);
          // NaN is unequal even to itself, so it needs its own test.
          ASSERT_TRUE(std::isnan(v) ? std::isnan(values[x]) : values[x] == v) << x << ", " << y << ": " << values[x];
        }
      }
    }
  }
}

// A PFM's two letters name the file nowhere else: a refusal of "/gl16"
// shows its first bytes, as for any file it does not know.
TEST(FloatFormats, APfmIsToldOnlyWhereItIsRead) {
  const uint8_t pfm[] = {'P', 'f', '\n', '2'};
  EXPECT_EQ(detectFloatFormat(pfm, sizeof pfm), FloatFormat::kPfm);
  EXPECT_EQ(detectImageFormat("x.png", pfm, sizeof pfm), ImageFormat::kUnknown);
  // rfind from position 0 can match at the start alone, so this compares the beginning of the
  // text.
  EXPECT_EQ(unknownHeightFormatReason(pfm, sizeof pfm).rfind("the file starts with bytes 0x50 0x66 0x0A 0x32, and", 0), 0u)
      << unknownHeightFormatReason(pfm, sizeof pfm);
  const uint8_t tiff[] = {'I', 'I', 42, 0}, exr[] = {0x76, 0x2F, 0x31, 0x01}, png[] = {0x89, 'P', 'N', 'G'};
  EXPECT_EQ(detectFloatFormat(tiff, sizeof tiff), FloatFormat::kTiff);
  EXPECT_EQ(detectFloatFormat(exr, sizeof exr), FloatFormat::kExr);
  EXPECT_EQ(detectFloatFormat(png, sizeof png), FloatFormat::kUnknown);
}

}  // namespace
