/*
 * Writes small pictures with the PNG writer, decodes the files again and compares the result with
 * what went in. The round trips cover each pixel layout and filter, and pictures of one block as
 * well as of four. The last test turns to refused and failing writes and checks that a file
 * already there keeps its bytes.
 */
#include "image/png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "image/png_file.h"
#include "testing/png_files.h"
#include "testing/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Distinct high and low bytes, so that a swapped byte order or a row off by
// one shows.
uint16_t pattern(uint32_t x, uint32_t y) { return static_cast<uint16_t>(x * 1597u + y * 40503u + 11u); }

class PngWriterTest : public testing::Test {
 protected:
  TempDir dir_;
};

// What we write is a 16-bit gray PNG, not interlaced, that libpng's own
// reader decodes to the same samples; every value there is survives.
TEST_F(PngWriterTest, WritesSixteenBitGrayThatReadsBack) {
  Gray16Image ramp;
  ramp.width = 256;
  ramp.height = 256;
  // Row y holds y * 256 + x, so the high byte is the row and the low byte the column: 770 lies at
  // row 3, column 2. All 256 rows fit one block, which therefore carries both the zlib header and
  // the checksum.
  for (uint32_t v = 0; v < 65536; ++v) ramp.samples.push_back(static_cast<uint16_t>(v));
  const std::string p = dir_.file("ramp.png");
  std::string err;
  ASSERT_TRUE(writePng(ramp, p).ok());
  DecodedPng decoded;
  ASSERT_TRUE(decodeWithLibpng(readBytes(p), &decoded));
  EXPECT_EQ(decoded.depth, 16);
  EXPECT_EQ(decoded.colorType, 0);
  EXPECT_FALSE(decoded.interlaced);
  EXPECT_TRUE(gray16Samples(decoded) == ramp.samples);
  Gray16Image back;
  ASSERT_TRUE(readPng(back, p).ok());
  EXPECT_EQ(back.width, 256u);
  EXPECT_TRUE(back.samples == ramp.samples);
}

// Pictures of many blocks, each filter and several compressions: the blocks
// join into one zlib stream that libpng decodes exactly.
TEST_F(PngWriterTest, EveryFilterAndCompressionDecodesExactly) {
  Gray16Image image;
  image.width = 3000;  // 6001 bytes a row: 87 rows a block, 4 blocks
  image.height = 300;
  // Rows 0 to 149 jump widely and wrap at 65536; from row 150 the values climb by 20 a column, to
  // at most 2999 * 20 + 299 = 60279. The change falls inside the second block, rows 87 to 173.
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) image.samples.push_back(y < 150 ? pattern(x, y) : static_cast<uint16_t>(x * 20 + y));
  PngLayout layout{image.width, image.height, PngPixels::kGray16, {}};
  // The source keeps a pointer into image.samples, so the samples must be complete by now: a later
  // push_back could move them.
  const PngRowSource rows = gray16Rows(image);
  // Up, Average and Paeth need the row above a block's first row, so rows 86, 173 and 260 are
  // asked of the source twice, once by each neighbouring block.
  const PngCompression compressions[] = {
      {0, Z_DEFAULT_STRATEGY, PngFilter::kNone}, {1, Z_RLE, PngFilter::kSub},
      {6, Z_DEFAULT_STRATEGY, PngFilter::kUp},   {1, Z_HUFFMAN_ONLY, PngFilter::kAverage},
      {9, Z_FILTERED, PngFilter::kPaeth},        kHeightPngCompression,
  };
  for (const PngCompression& c : compressions) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << ", strategy " << c.strategy << ", filter "
                                    << static_cast<int>(c.filter));
    const std::string p = dir_.file("f.png");
    const Status written = writePngRows(layout, rows, c, p);
    ASSERT_TRUE(written.ok()) << written.reason();
    DecodedPng decoded;
    ASSERT_TRUE(decodeWithLibpng(readBytes(p), &decoded));
    EXPECT_TRUE(gray16Samples(decoded) == image.samples);
  }
}

// The expected colour types are PNG's own numbers: 0 gray, 3 palette, 2 RGB. Paeth's left
// neighbour lies 1 byte back, or 3 for RGB.
TEST_F(PngWriterTest, WritesEightBitGrayPaletteAndRgbRows) {
  struct Case {
    PngPixels pixels;
    int colorType;
    size_t bytesPerPixel;
    Bytes palette;
  };
  const Case cases[] = {
      {PngPixels::kGray8, 0, 1, {}},
      {PngPixels::kPalette8, 3, 1, Bytes(3 * 256, 0)},
      {PngPixels::kRgb8, 2, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colorType);
    Bytes palette = c.palette;
    // Gives the three channels of an entry different bytes, so a swapped channel shows: entry 1 is
    // 21, 28, 35.
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7);
    const PngLayout layout{7, 5, c.pixels, palette};
    // As a palette index this stays below 256: at most 4 * 31 + 6 * 5 = 154.
    auto byte = [](uint32_t y, size_t i) { return static_cast<uint8_t>(y * 31 + i * 5); };
    const std::string p = dir_.file("e.png");
    const Status written = writePngRows(
        layout, [&](uint32_t y, uint8_t* row) { for (size_t i = 0; i < 7 * c.bytesPerPixel; ++i) row[i] = byte(y, i); },
        PngCompression{9, Z_DEFAULT_STRATEGY, PngFilter::kPaeth}, p);
    ASSERT_TRUE(written.ok()) << written.reason();
    DecodedPng decoded;
    ASSERT_TRUE(decodeWithLibpng(readBytes(p), &decoded));
    EXPECT_EQ(decoded.colorType, c.colorType);
    EXPECT_EQ(decoded.depth, 8);
    EXPECT_EQ(decoded.palette, palette);
    ASSERT_EQ(decoded.rowBytes, 7 * c.bytesPerPixel);
    for (uint32_t y = 0; y < 5; ++y)
      for (size_t i = 0; i < decoded.rowBytes; ++i) ASSERT_EQ(decoded.rows[y * decoded.rowBytes + i], byte(y, i));
  }
}

TEST_F(PngWriterTest, RefusedAndFailedWritesLeaveTheOldFile) {
  const Bytes old = {'o', 'l', 'd'};
  const std::string p = dir_.file("keep.png");
  ASSERT_TRUE(writeBytes(p, old));
  // Leaves the row unfilled, as the refusals come before any row is asked for.
  auto nothing = [](uint32_t, uint8_t*) {};
  struct Case {
    PngLayout layout;
    const char* message;
  };
  // 771 is a multiple of 3, so the limit of 768 bytes is what catches it; 2147483648 is one past
  // the largest side.
  const Case cases[] = {
      {{0, 3, PngPixels::kGray16, {}}, "the image is 0 x 3; a PNG needs at least one column and one row"},
      {{3, 0, PngPixels::kGray8, {}}, "the image is 3 x 0"},
      {{3, 1, PngPixels::kPalette8, {}}, "the palette holds 0 bytes, not 1 to 256 colours of 3"},
      {{3, 1, PngPixels::kPalette8, Bytes(3 * 257, 0)}, "the palette holds 771 bytes"},
      {{2147483648u, 1, PngPixels::kGray8, {}}, "more than the 2147483647 per side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Status written = writePngRows(c.layout, nothing, kHeightPngCompression, p);
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.reason().find(c.message), std::string::npos) << written.reason();
    EXPECT_EQ(readBytes(p), old);
  }
  Gray16Image image;
  image.width = 3;
  image.height = 2;
  image.samples = {1, 2, 3, 4, 5};
  std::string err;
  EXPECT_EQ(statusCode(writePng(image, p), &err), -1);
  EXPECT_NE(err.find("the image holds 5 samples, fewer than its 3 x 2 pixels need"), std::string::npos) << err;
  EXPECT_EQ(readBytes(p), old);
  // With the sixth sample the image is complete, so the failures below come from the path.
  image.samples.push_back(6);
  EXPECT_EQ(statusCode(writePng(image, dir_.file("no/such/dir.png")), &err), -1);
  EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
  // On Linux, writes to this device fail as on a full disk; where it does not exist the check is
  // skipped.
  if (fileExists("/dev/full")) {
    EXPECT_EQ(statusCode(writePng(image, "/dev/full"), &err), -1);
    EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
  }
}

}  // namespace
