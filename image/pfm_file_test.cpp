#include "image/pfm_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "testing/test_files.h"
#include "testing/warning_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A PFM of `width` x `height` samples top-row value = y * 10 + x, its rows
// written bottom first in the byte order the scale's sign tells.
Bytes pfm(const std::string& header, uint32_t width, uint32_t height, bool bigEndian) {
  // Sized once and filled in place: GCC 12 at -O3 warns falsely about a
  // vector grown by inserts here.
  Bytes b(header.size() + uint64_t{4} * width * height);
  if (!header.empty()) std::memcpy(b.data(), header.data(), header.size());
  uint8_t* at = b.data() + header.size();
  for (uint32_t row = height; row-- > 0;)
    for (uint32_t x = 0; x < width; ++x, at += 4) {
      // The half checks that fractions survive. In a 4 x 3 picture the first sample stored is
      // 20.5, from row 2, column 0.
      const float v = static_cast<float>(row * 10 + x) + 0.5f;
      std::memcpy(at, &v, 4);
      // The copy has the host's byte order, taken to be little-endian, so reversing the four bytes
      // gives big-endian.
      if (bigEndian) std::reverse(at, at + 4);
    }
  return b;
}

TEST(Pfm, ReadsBothByteOrdersTopRowFirstAndKeepsTheCrop) {
  TempDir dir;
  struct Case {
    const char* header;
    // Must agree with the sign of the scale in the header, since pfm does not parse it.
    bool bigEndian;
  } cases[] = {{"Pf\n4 3\n-1.0\n", false}, {"Pf 4 3 1\n", true}, {"Pf\r\n4\t3\n  -0.003922 ", false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(writeBytes(dir.file("a.pfm"), pfm(c.header, 4, 3, c.bigEndian)));
    for (FloatCrop crop : {FloatCrop{}, FloatCrop{2, 2}}) {
      FloatImage image;
      std::string err;
      ASSERT_TRUE(readPfm(image, dir.file("a.pfm"), crop).ok());
      // A crop leaves width and height as the file states them; only the kept sizes shrink.
      EXPECT_EQ(image.width, 4u);
      EXPECT_EQ(image.height, 3u);
      // Asserted, not expected, because the loop below indexes samples by the kept sizes.
      ASSERT_EQ(image.samples.size(), uint64_t{image.keptWidth} * image.keptHeight);
      for (uint32_t y = 0; y < image.keptHeight; ++y)
        for (uint32_t x = 0; x < image.keptWidth; ++x)
          EXPECT_EQ(image.samples[y * image.keptWidth + x], static_cast<float>(y * 10 + x) + 0.5f) << c.header;
    }
  }
  // What we write reads back.
  FloatImage image;
  std::string err;
  // a.pfm is still the last case, whose scale is -0.003922; the written copy must carry -1 with
  // unchanged samples.
  ASSERT_TRUE(readPfm(image, dir.file("a.pfm")).ok());
  ASSERT_TRUE(writePfm(image, dir.file("b.pfm")).ok());
  EXPECT_EQ(readBytes(dir.file("b.pfm")), pfm("Pf\n4 3\n-1\n", 4, 3, false));
}

TEST(Pfm, Refusals) {
  TempDir dir;
  struct Case {
    Bytes bytes;
    // The sizes count header and samples: 10 + 4 * 4 * 3 = 58 bytes present, 10 + 4 * 4 * 4 = 74
    // needed.
    const char* reason;
  } cases[] = {
      {pfm("PF\n4 3\n-1\n", 4, 3, false), "the PFM is in colour (magic \"PF\", three samples a pixel)"},
      {pfm("P5\n4 3\n-1\n", 4, 3, false), "not a PFM file: the magic is not \"Pf\""},
      {Bytes{'P', 'f', '\n', '4'},
       "the PFM header is cut short or malformed"},
      {pfm("Pf\n0 3\n-1\n", 0, 3, false), "the PFM width 0 is outside 1 to 2147483647"},
      {pfm("Pf\n4 -3\n-1\n", 4, 0, false), "the PFM height \"-3\" is not a whole number"},
      {pfm("Pf\n4 3\n0\n", 4, 3, false), "the PFM scale \"0\" is not a number other than 0"},
      {pfm("Pf\n4 3\nnan\n", 4, 3, false), "the PFM scale \"nan\" is not a number other than 0"},
      {pfm("Pf\n4 4\n-1\n", 4, 3, false), "the PFM file is 58 bytes, but its header and 4 x 4 samples need 74"},
      {pfm("Pf\n4000000 4000000\n-1\n", 1, 1, false),
       "the PFM file is 26 bytes, but its header and 4000000 x 4000000 samples need 64000000000022"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(writeBytes(dir.file("bad.pfm"), c.bytes));
    FloatImage image;
    std::string err;
    EXPECT_EQ(statusCode(readPfm(image, dir.file("bad.pfm")), &err), -1) << c.reason;
    // Matches only the start of the message, so more text may follow the reason.
    EXPECT_EQ(err.rfind(c.reason, 0), 0u) << err;
    EXPECT_TRUE(image.samples.empty());
  }
}

// A header written with CR LF line ends ends in the pair; a CR alone still
// ends one whose file holds exactly the samples after it, even when the
// first sample's first byte is a line feed. What follows the samples is
// told as for a PGM, a final newline aside.
TEST(Pfm, CrLfHeadersAndWhatFollowsTheSamples) {
  TempDir dir;
  const float lineFeedFirst = std::bit_cast<float>(uint32_t{0x41A4000A});  // 20.5 and a bit, first byte 0x0A
  struct Case {
    const char* header;
    float first;        // the first sample of the file (bottom row, column 0)
    const char* after;  // bytes after the samples
    const char* warning;
  } cases[] = {
      {"Pf\r\n4 3\r\n-1\r\n", 20.5f, "", ""},
      {"Pf\r\n4 3\r\n-1\r\n", lineFeedFirst, "", ""},
      {"Pf\n4 3\n-1\r", lineFeedFirst, "", ""},
      {"Pf\r\n4 3\r\n-1\r\n", 20.5f, "\r\n", ""},
      {"Pf\r\n4 3\r\n-1\r\n", 20.5f, "Pf\n1 1\n-1\n",
       "10 bytes follow the raster (another image, or a width or height smaller than meant); they are ignored"},
      {"Pf\n4 3\n-1\n", 20.5f, "x", "1 byte follows the raster"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.header << " + " << c.after);
    Bytes bytes = pfm(c.header, 4, 3, false);
    std::memcpy(bytes.data() + std::strlen(c.header), &c.first, 4);
    bytes.insert(bytes.end(), c.after, c.after + std::strlen(c.after));
    ASSERT_TRUE(writeBytes(dir.file("c.pfm"), bytes));
    FloatImage image;
    // What the read tells comes after what was told before it.
    Warnings warnings;
    warnings.add("told before");
    ASSERT_EQ(readPfm(image, dir.file("c.pfm"), FloatCrop{}, &warnings).reason(), "");
    ASSERT_EQ(warnings.lines().size(), std::strlen(c.warning) == 0 ? 1u : 2u) << warningText(warnings);
    EXPECT_EQ(warnings.lines()[0], "told before");
    if (std::strlen(c.warning) > 0) {
      EXPECT_EQ(warnings.lines()[1].rfind(c.warning, 0), 0u) << warningText(warnings);
    }
    ASSERT_EQ(image.samples.size(), 12u);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const float want = y == 2 && x == 0 ? c.first : static_cast<float>(y * 10 + x) + 0.5f;
        EXPECT_EQ(image.samples[y * 4 + x], want) << x << ", " << y;
      }
  }
}

}  // namespace
