#include "image/tiff_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "testing/recorded_rows.h"
#include "testing/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The shell gives a nonzero status when the command does not exist, so one call tells both a
// missing and a failing tool.
bool haveGdal() { return std::system("gdal_translate --version >/dev/null 2>&1") == 0; }

// Neither side is a multiple of the 64 x 32 tiles asked for below: 300 = 4 * 64 + 44 and 70 = 2 *
// 32 + 6, so the right and bottom tiles are partly filled.
constexpr uint32_t kWidth = 300, kHeight = 70;

// Fractional and negative world heights, as a float DEM holds them.
float floatSample(uint32_t x, uint32_t y) { return static_cast<float>(x * 7 + y * 13) * 0.25f - 40.5f; }
// Whole heights with GDAL's usual no-data value among them.
float intSample(uint32_t x, uint32_t y) {
  // The other samples stay within 0 to 250 so that they fit even the Byte case: (0, 0) gives
  // -32768, (1, 0) gives 7 and (37, 1) gives 272 % 251 = 21.
  return x % 37 == 0 && y % 11 == 0 ? -32768.0f : static_cast<float>((x * 7 + y * 13) % 251);
}

// Samples are appended row by row from the top, so (x, y) lies at y * kWidth + x, the index the
// comparisons use.
FloatImage imageOf(float (*sample)(uint32_t, uint32_t)) {
  FloatImage image;
  startFloatImage(image, kWidth, kHeight, FloatCrop{});
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) image.samples.push_back(sample(x, y));
  return image;
}

std::string sampleText(double v) { return std::isnan(v) ? "no data" : std::to_string(v); }

struct GdalCase {
  const char* name;
  bool whole;           // from the whole-number source, else the fractional one
  const char* options;  // gdal_translate's
  float lowest;         // what -32768 becomes: itself, a clamp, or no data (NaN)
};

const GdalCase kGdalCases[] = {
    {"Float32TiledDeflate", false, "-ot Float32 -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=32 -co COMPRESS=DEFLATE",
     0},
    {"Float32StripedLzw", false, "-ot Float32 -co BLOCKYSIZE=7 -co COMPRESS=LZW", 0},
    {"Float32TiledLzwFloatPredictor", false, "-ot Float32 -co TILED=YES -co COMPRESS=LZW -co PREDICTOR=3", 0},
    {"Float32BigEndianUncompressed", false, "-ot Float32 -co ENDIANNESS=BIG", 0},
    {"Float64StripedDeflate", false, "-ot Float64 -co COMPRESS=DEFLATE -co PREDICTOR=3", 0},
    // One strip and one tile for the whole picture: read no further than
    // the rows kept.
    {"Float32OneStripDeflateFloatPredictor", false, "-ot Float32 -co BLOCKYSIZE=70 -co COMPRESS=DEFLATE -co PREDICTOR=3",
     0},
    {"Int16OneTileZstd", true,
     "-ot Int16 -co TILED=YES -co BLOCKXSIZE=304 -co BLOCKYSIZE=80 -co COMPRESS=ZSTD -co PREDICTOR=2", -32768},
    {"Int16NoDataDeflate", true, "-ot Int16 -a_nodata -32768 -co COMPRESS=DEFLATE", NAN},
    {"Int16NoDataTiledLzw", true, "-ot Int16 -a_nodata -32768 -co TILED=YES -co COMPRESS=LZW -co PREDICTOR=2", NAN},
    {"Int16WithoutNoData", true, "-ot Int16 -co COMPRESS=PACKBITS", -32768},
    {"Int32Zstd", true, "-ot Int32 -co COMPRESS=ZSTD", -32768},
    {"UInt16", true, "-ot UInt16 -co TILED=YES", 0},
    {"Byte", true, "-ot Byte -co COMPRESS=DEFLATE", 0},
};

class GdalTiff : public ::testing::TestWithParam<GdalCase> {};

// What GDAL writes, striped or tiled, compressed or not, imports exactly;
// so does the top-left part of it.
TEST_P(GdalTiff, ReadsWhatGdalWrites) {
  if (!haveGdal()) GTEST_SKIP() << "GDAL (gdal_translate) is not installed";
  const GdalCase& c = GetParam();
  TempDir dir;
  FloatImage source = imageOf(c.whole ? intSample : floatSample);
  std::string err;
  ASSERT_TRUE(writeTiff(source, dir.file("source.tif")).ok());
  const std::string command = std::string("gdal_translate -q ") + c.options + " '" + dir.file("source.tif") + "' '" +
                              dir.file("gdal.tif") + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (FloatCrop crop : {FloatCrop{}, FloatCrop{65, 33}}) {
    FloatImage image;
    ASSERT_TRUE(readTiff(image, dir.file("gdal.tif"), crop).ok());
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    ASSERT_EQ(image.keptWidth, std::min(kWidth, crop.columns));
    ASSERT_EQ(image.keptHeight, std::min(kHeight, crop.rows));
    ASSERT_EQ(heldSamples(image), uint64_t{image.keptWidth} * image.keptHeight);
    for (uint32_t y = 0; y < image.keptHeight; ++y)
      for (uint32_t x = 0; x < image.keptWidth; ++x) {
        float want = source.samples[y * kWidth + x];
        if (want == -32768.0f) want = c.lowest;
        const double got = sampleAt(image, uint64_t{y} * image.keptWidth + x);
        ASSERT_TRUE(std::isnan(want) ? std::isnan(got) : got == want)
            << c.name << " (" << x << ", " << y << "): " << sampleText(got) << ", not " << sampleText(want);
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Tiff, GdalTiff, ::testing::ValuesIn(kGdalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// GDAL reads what we write with the same samples, bit for bit.
TEST(Tiff, GdalReadsWhatWeWrite) {
  if (!haveGdal()) GTEST_SKIP() << "GDAL (gdal_translate) is not installed";
  TempDir dir;
  FloatImage image = imageOf(floatSample);
  // A no-data sample among the heights shows that its bits survive too, which is why the end
  // compares bytes and not floats.
  image.samples[5] = NAN;
  std::string err;
  ASSERT_TRUE(writeTiff(image, dir.file("ours.tif")).ok());
  // ENVI output is a bare sample file with its description kept beside it, so raw.bin should hold
  // just 300 * 70 * 4 = 84000 bytes.
  const std::string command = "gdal_translate -q -of ENVI '" + dir.file("ours.tif") + "' '" + dir.file("raw.bin") +
                              "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  Bytes raw = readBytes(dir.file("raw.bin"));
  ASSERT_EQ(raw.size(), image.samples.size() * 4);
  EXPECT_EQ(std::memcmp(raw.data(), image.samples.data(), raw.size()), 0);
}

// A classic little-endian TIFF of one strip with the given tags, each
// (tag, type, value), type 3 SHORT or 4 LONG, the strip's bytes after them.
// With `tiled`, the bytes are one tile's, and `claimed` (when not 0) is the
// byte count the directory gives them.
Bytes handMadeTiff(std::vector<std::array<uint32_t, 3>> tags, const Bytes& strip, bool tiled = false,
                   uint32_t claimed = 0) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&b](uint32_t v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  const uint32_t dataAt = 8 + 2 + 12 * static_cast<uint32_t>(tags.size() + 2) + 4;
  tags.push_back({tiled ? 324u : 273u, 4, dataAt});
  tags.push_back({tiled ? 325u : 279u, 4, claimed != 0 ? claimed : static_cast<uint32_t>(strip.size())});
  std::sort(tags.begin(), tags.end());
  put16(static_cast<uint32_t>(tags.size()));
  for (const auto& t : tags) {
    put16(t[0]), put16(t[1]), put32(1);
    if (t[1] == 3) {
      put16(t[2]), put16(0);
    } else {
      put32(t[2]);
    }
  }
  put32(0);
  b.insert(b.end(), strip.begin(), strip.end());
  return b;
}

// Decoded in waves of a few strips or rows of tiles, each delivered before
// the next is decoded, the rows come once each, in order, as the whole
// read gives them, from the first kept row on.
TEST(Tiff, RowsComeInOrderWaveAfterWave) {
  if (!haveGdal()) GTEST_SKIP() << "GDAL (gdal_translate) is not installed";
  TempDir dir;
  ASSERT_TRUE(writeTiff(imageOf(floatSample), dir.file("source.tif")).ok());
  for (const char* options : {"-co BLOCKYSIZE=1", "-co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16",
                              "-ot Float64 -co BLOCKYSIZE=3"}) {
    SCOPED_TRACE(options);
    const std::string command = std::string("gdal_translate -q ") + options + " '" + dir.file("source.tif") + "' '" +
                                dir.file("gdal.tif") + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    FloatImage whole;
    ASSERT_TRUE(readTiff(whole, dir.file("gdal.tif")).ok());
    for (const uint64_t wave : {uint64_t{1}, kTiffWaveBytes}) {
      RecordedRows recorded;
      ASSERT_TRUE(readTiffRows(dir.file("gdal.tif"), recordingSink(recorded, 7, 55, 100), wave).ok());
      EXPECT_EQ(recorded.shape.wideValues, std::string(options).find("Float64") != std::string::npos);
      std::vector<uint32_t> want;
      for (uint32_t y = 7; y < 62; ++y) want.push_back(y);
      ASSERT_EQ(recorded.order, want) << wave;
      for (const auto& [y, values] : recorded.rows)
        for (uint32_t x = 0; x < 100; ++x)
          ASSERT_EQ(values[x], sampleAt(whole, uint64_t{y} * kWidth + x)) << x << ", " << y << " (" << wave << ")";
    }
  }
}

TEST(Tiff, Refusals) {
  TempDir dir;
  std::string err;
  ASSERT_TRUE(writeTiff(imageOf(floatSample), dir.file("ours.tif")).ok());
  Bytes ours = readBytes(dir.file("ours.tif"));
  // The strips lie before the directory: half the file holds half of them.
  ASSERT_TRUE(writeBytes(dir.file("cut.tif"), Bytes(ours.begin(), ours.begin() + ours.size() / 2)));
  const Bytes strip(16, 0);
  ASSERT_TRUE(writeBytes(dir.file("huge.tif"),
                         handMadeTiff({{256, 4, 1000000000}, {257, 4, 1000000000}, {258, 3, 32}, {339, 3, 3}}, strip)));
  ASSERT_TRUE(writeBytes(dir.file("bits.tif"), handMadeTiff({{256, 4, 4}, {257, 4, 4}, {258, 3, 12}}, strip)));
  ASSERT_TRUE(writeBytes(dir.file("short.tif"), Bytes(ours.begin(), ours.begin() + 6)));
  struct Case {
    const char* file;
    const char* gdal;  // gdal_translate options that make it from ours.tif, or null
    const char* reason;
  } cases[] = {
      {"bands.tif", "-b 1 -b 1 -b 1", "the TIFF holds 3 samples a pixel; world heights are read from a TIFF of one "
                                      "sample a pixel (a single band)"},
      {"complex.tif", "-ot CFloat32", "the TIFF's samples are 64-bit complex floating-point; world heights are read"},
      {"cut.tif", nullptr, "not a TIFF file libtiff can open"},
      {"short.tif", nullptr, "not a TIFF file libtiff can open"},
      {"huge.tif", nullptr, "the TIFF claims 1000000000 x 1000000000 samples (4000000000000000000 bytes decoded) from "
                            "a file of "},
      {"bits.tif", nullptr, "the TIFF's samples are 12-bit unsigned integer"},
      {".", nullptr, "a TIFF is read out of order, so it must be a regular file"},
  };
  for (const Case& c : cases) {
    if (c.gdal != nullptr) {
      if (!haveGdal()) continue;
      const std::string command = std::string("gdal_translate -q ") + c.gdal + " '" + dir.file("ours.tif") + "' '" +
                                  dir.file(c.file) + "' 2>/dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    FloatImage image;
    err.clear();
    EXPECT_EQ(statusCode(readTiff(image, dir.file(c.file)), &err), -1) << c.file;
    EXPECT_EQ(err.rfind(c.reason, 0), 0u) << c.file << ": " << err;
    EXPECT_EQ(heldSamples(image), 0u);
  }
  // A strip cut short inside is a decoding failure, told with libtiff's words.
  Bytes damaged = ours;
  for (size_t i = 16; i < damaged.size() / 2; ++i) damaged[i] ^= 0x5A;
  ASSERT_TRUE(writeBytes(dir.file("damaged.tif"), damaged));
  FloatImage image;
  EXPECT_EQ(statusCode(readTiff(image, dir.file("damaged.tif")), &err), -1);
  EXPECT_EQ(err.rfind("cannot decode the TIFF strip at row 0, column 0 (libtiff: ", 0), 0u) << err;
}

// A strip or tile read whole that alone outweighs the rows an import uses
// is refused before it is read: a sparse file whose one uncompressed tile
// claims 256 MiB, for 97 rows of 8192 samples.
TEST(Tiff, APieceHeavierThanTheRowsUsedIsRefused) {
  TempDir dir;
  constexpr uint32_t kSide = 8192;
  const Bytes head = handMadeTiff({{256, 4, kSide}, {257, 4, kSide}, {258, 3, 32}, {339, 3, 3}, {322, 4, kSide},
                                   {323, 4, kSide}},
                                  {}, true, 4 * kSide * kSide);
  ASSERT_TRUE(writeBytes(dir.file("heavy.tif"), head));
  ASSERT_EQ(::truncate(dir.file("heavy.tif").c_str(), static_cast<off_t>(head.size()) + 4 * off_t{kSide} * kSide), 0);
  FloatImage image;
  std::string err;
  EXPECT_EQ(statusCode(readTiff(image, dir.file("heavy.tif"), FloatCrop{129, 97}), &err), -1);
  const uint64_t limit = (uint64_t{64} << 20) + 97 * 4 * uint64_t{kSide};
  EXPECT_EQ(err, "the TIFF tile at row 0, column 0 takes 268435456 bytes in the file, more than the " +
                     std::to_string(limit) +
                     " bytes its 97 rows that are used allow (a tile is read whole); rewrite it in small tiles or "
                     "strips, for example with gdal_translate -co TILED=YES, or -co BLOCKYSIZE=1 for strips of one "
                     "row");
  EXPECT_TRUE(image.samples.empty());
}

}  // namespace
