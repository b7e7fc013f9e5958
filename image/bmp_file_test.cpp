#include "image/bmp_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "testing/other_programs.h"
#include "testing/test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// --- Building bitmaps byte by byte, independently of the writer.

void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}

struct Fields {
  uint16_t signature = 0x4D42;
  uint32_t offset = 54;
  uint32_t headerSize = 40;
  uint32_t width = 1;
  uint32_t height = 1;
  uint16_t planes = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
};

uint8_t pattern(uint32_t x, uint32_t y, uint32_t c) {
  return static_cast<uint8_t>(x * 13 + y * 101 + c * 7 + 5);
}

// The pixels of a width x height picture, rows top to bottom, B, G, R.
Bytes patternPixels(uint32_t width, uint32_t height) {
  Bytes px;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < 3; ++c) px.push_back(pattern(x, y, c));
  return px;
}

// A file with the given header fields, then the rows of a picture of
// `storedWidth` x `storedRows` pattern pixels, bottom row first, each padded
// with 0xEE. Bytes 0xAB fill a gap up to a pixel data offset beyond 54 (an
// offset beyond any sensible file is left pointing past the end).
Bytes makeBmp(const Fields& f, uint32_t storedWidth, uint32_t storedRows) {
  Bytes b(54, 0);
  put16(b, 0, f.signature);
  put32(b, 2, 0x01020304);  // file size, ignored by the reader
  put32(b, 10, f.offset);
  put32(b, 14, f.headerSize);
  put32(b, 18, f.width);
  put32(b, 22, f.height);
  put16(b, 26, f.planes);
  put16(b, 28, f.bits);
  put32(b, 30, f.compression);
  put32(b, 34, 0x0BADF00D);  // image size, ignored
  if (f.offset > 54 && f.offset < 4096) b.resize(f.offset, 0xAB);
  const Bytes picture = patternPixels(storedWidth, storedRows);
  const size_t rowBytes = size_t{3} * storedWidth;
  for (uint32_t r = storedRows; r-- > 0;) {
    b.insert(b.end(), picture.begin() + r * rowBytes, picture.begin() + (r + 1) * rowBytes);
    b.insert(b.end(), storedWidth % 4, 0xEE);
  }
  return b;
}

Bytes goodBmp(uint32_t width, uint32_t height, uint32_t offset = 54) {
  Fields f;
  f.width = width;
  f.height = height;
  f.offset = offset;
  return makeBmp(f, width, height);
}

class BmpFileTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }

  std::string writeFile(const std::string& name, const Bytes& bytes) {
    EXPECT_TRUE(writeBytes(path(name), bytes));
    return path(name);
  }

  static Bytes readFile(const std::string& p) { return readBytes(p); }

  // An image that a refused read must empty.
  static RgbImage stale() {
    RgbImage image;
    resizeImage(image, 2, 2);
    return image;
  }

  static void expectEmpty(const RgbImage& image) {
    EXPECT_FALSE(image.sized);
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_TRUE(image.pixels.empty());
  }

  TempDir dir_;
};

TEST_F(BmpFileTest, ReadsRowsBottomUpAndSkipsPaddingForEveryWidthClass) {
  // Widths 4k to 4k + 3 give 0 to 3 padding bytes; 5 x 3 is the classic case.
  for (uint32_t width : {4u, 5u, 6u, 7u, 1u}) {
    SCOPED_TRACE(width);
    std::string p = writeFile("w.bmp", goodBmp(width, 3));
    RgbImage image;
    std::string err;
    ASSERT_EQ(readBmp(image, p, &err), 0) << err;
    EXPECT_TRUE(image.sized);
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.pixels, patternPixels(width, 3));
  }
}

TEST_F(BmpFileTest, FirstStoredRowIsTheBottomRow) {
  Bytes file = goodBmp(1, 3);
  // Stored rows: 54 (bottom), 58, 62 (top); width 1 pads each by one byte.
  file[54] = 0x11;
  file[62] = 0x33;
  RgbImage image;
  std::string err;
  ASSERT_EQ(readBmp(image, writeFile("o.bmp", file), &err), 0) << err;
  EXPECT_EQ(image.row(2)[0], 0x11);
  EXPECT_EQ(image.row(0)[0], 0x33);
}

TEST_F(BmpFileTest, HonoursThePixelDataOffset) {
  // Beyond the headers: whatever lies in between is skipped.
  RgbImage image;
  std::string err;
  ASSERT_EQ(readBmp(image, writeFile("far.bmp", goodBmp(3, 2, 54 + 37)), &err), 0) << err;
  EXPECT_EQ(image.pixels, patternPixels(3, 2));

  // Below 54 the pixels would be the headers' own bytes: refused.
  for (uint32_t offset : {0u, 6u, 53u}) {
    EXPECT_EQ(readBmp(image, writeFile("near.bmp", goodBmp(2, 1, offset)), &err), -1);
    EXPECT_EQ(err, "pixel data offset is " + std::to_string(offset) +
                       ", inside the 54 bytes of the BMP headers; the pixels start at 54 or later");
  }
}

TEST_F(BmpFileTest, WidthLimitAndEmptyDimensions) {
  RgbImage image;
  std::string err;
  ASSERT_EQ(readBmp(image, writeFile("max.bmp", goodBmp(8193, 1)), &err), 0) << err;
  EXPECT_EQ(image.width, 8193u);
  EXPECT_EQ(image.pixels, patternPixels(8193, 1));

  image = stale();
  EXPECT_EQ(readBmp(image, writeFile("wide.bmp", goodBmp(8194, 1)), &err), -1);
  EXPECT_NE(err.find("8193"), std::string::npos) << err;
  expectEmpty(image);

  // No rows, or rows of no pixels: sized, nothing read, whatever the offset.
  for (auto [w, h] : {std::pair{0u, 5u}, std::pair{0u, 0x7FFFFFFFu}, std::pair{7u, 0u}}) {
    Fields f;
    f.width = w;
    f.height = h;
    f.offset = 0xFFFFFFF0u;
    image = stale();
    ASSERT_EQ(readBmp(image, writeFile("empty.bmp", makeBmp(f, 0, 0)), &err), 0) << err;
    EXPECT_TRUE(image.sized);
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    EXPECT_TRUE(image.pixels.empty());
  }
}

TEST_F(BmpFileTest, MissingPaddingAfterTheLastRowIsTolerated) {
  Bytes file = goodBmp(5, 2);
  file.pop_back();  // width 5: one padding byte per row
  RgbImage image;
  std::string err;
  ASSERT_EQ(readBmp(image, writeFile("cut1.bmp", file), &err), 0) << err;
  EXPECT_EQ(image.pixels, patternPixels(5, 2));
  file.pop_back();  // now a pixel byte is missing too
  EXPECT_EQ(readBmp(image, writeFile("cut2.bmp", file), &err), -1);
  EXPECT_NE(err.find("need 85"), std::string::npos) << err;
  expectEmpty(image);
}

TEST_F(BmpFileTest, RefusalsNameTheFieldInTheOrderTheyAreTested) {
  struct Case {
    const char* what;
    Fields fields;
    const char* message;
  };
  auto with = [](auto change) {
    Fields f;
    f.width = 3;
    f.height = 2;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"signature", with([](Fields& f) { f.signature = 0x4142; }), "signature is \"BA\""},
      {"header 12", with([](Fields& f) { f.headerSize = 12; }), "12 bytes (BITMAPCOREHEADER"},
      {"header 108", with([](Fields& f) { f.headerSize = 108; }),
       "information header is 108 bytes (BITMAPV4HEADER); save as a 24-bit BMP without colour-space "
       "information"},
      {"header 124", with([](Fields& f) { f.headerSize = 124; }),
       "information header is 124 bytes (BITMAPV5HEADER); save as a 24-bit BMP without colour-space "
       "information"},
      {"header 108, how", with([](Fields& f) { f.headerSize = 108; }),
       "information (ImageMagick: prefix the output file with BMP3:, as in \"convert in.png BMP3:out.bmp\"; GIMP: "
       "for a grayscale image first Image > Mode > RGB, then export with \"Do not write color space information\" "
       "checked), or give the heights to \"/gl16\", which takes a PNG without loss"},
      {"32 bits", with([](Fields& f) { f.bits = 32; }), "bits per pixel is 32"},
      {"8 bits", with([](Fields& f) { f.bits = 8; }), "palette"},
      {"compression", with([](Fields& f) { f.compression = 3; }), "compression is 3 (BI_BITFIELDS)"},
      {"planes", with([](Fields& f) { f.planes = 0; }), "plane count is 0"},
      {"negative width", with([](Fields& f) { f.width = 0xFFFFFFFDu; }), "-3 as signed"},
      {"top-down", with([](Fields& f) { f.height = 0xFFFFFFFEu; }), "height is -2, a top-down bitmap"},
      {"rows beyond the file", with([](Fields& f) { f.height = 3; }), "need 87"},
      {"offset beyond the file", with([](Fields& f) { f.offset = 5000; }), "offset 5000"},
      // Several faults: the earliest test wins.
      {"header before bits", with([](Fields& f) { f.headerSize = 124, f.bits = 32, f.compression = 3; }),
       "124 bytes"},
      {"bits before compression", with([](Fields& f) { f.bits = 32, f.compression = 3, f.planes = 2; }),
       "bits per pixel"},
      {"compression before planes", with([](Fields& f) { f.compression = 1, f.planes = 2; }), "BI_RLE8"},
      {"planes before width", with([](Fields& f) { f.planes = 2, f.width = 9000; }), "plane count is 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RgbImage image = stale();
    std::string err;
    // Two rows of three pixels follow the headers, whatever they claim.
    EXPECT_EQ(readBmp(image, writeFile("bad.bmp", makeBmp(c.fields, 3, 2)), &err), -1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    expectEmpty(image);
  }
}

TEST_F(BmpFileTest, ShortFilesAndUnopenablePaths) {
  Bytes headers = goodBmp(1, 1);
  for (size_t size : {0, 1, 20, 53}) {
    SCOPED_TRACE(size);
    RgbImage image = stale();
    std::string err;
    EXPECT_EQ(readBmp(image, writeFile("short.bmp", Bytes(headers.begin(), headers.begin() + size)), &err),
              -1);
    EXPECT_NE(err.find("shorter than the 54 bytes"), std::string::npos) << err;
    expectEmpty(image);
  }
  // A file that cannot be opened leaves the image as it was.
  for (const std::string& p : {path("missing.bmp"), dir_.path()}) {
    RgbImage image = stale();
    std::string err;
    EXPECT_EQ(readBmp(image, p, &err), -1);
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(image.sized);
    EXPECT_EQ(image.width, 2u);
  }
}

TEST_F(BmpFileTest, WritesTheTwoByTwoFileByteForByte) {
  RgbImage image;
  resizeImage(image, 2, 2);
  const uint8_t top[6] = {1, 2, 3, 4, 5, 6}, bottom[6] = {7, 8, 9, 10, 11, 12};
  std::memcpy(image.row(0), top, 6);
  std::memcpy(image.row(1), bottom, 6);
  std::string p = path("two.bmp"), err;
  ASSERT_EQ(writeBmp(image, p, &err), 0) << err;
  // clang-format off
  const Bytes expected = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // signature, file size, reserved, offset
      40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,             // header size, width, height
      1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0,            // planes, bits, compression, image size
      0x12, 0x0B, 0, 0, 0x12, 0x0B, 0, 0,              // 2834 pixels per metre twice
      0, 0, 0, 0, 0, 0, 0, 0,                          // colours used, important colours
      7, 8, 9, 10, 11, 12, 0, 0,                       // bottom row first
      1, 2, 3, 4, 5, 6, 0, 0};
  // clang-format on
  EXPECT_EQ(readFile(p), expected);
}

TEST_F(BmpFileTest, WrittenSizesAndPaddingFollowTheWidth) {
  for (uint32_t width : {0u, 1u, 2u, 3u, 4u, 5u}) {
    for (uint32_t height : {0u, 3u}) {
      SCOPED_TRACE(testing::Message() << width << "x" << height);
      RgbImage image;
      resizeImage(image, width, height);
      for (uint8_t& b : image.pixels) b = 0xFF;
      std::string p = path("s.bmp"), err;
      ASSERT_EQ(writeBmp(image, p, &err), 0) << err;
      Bytes file = readFile(p);
      uint32_t stride = 3 * width + width % 4;
      ASSERT_EQ(file.size(), 54 + height * stride);
      EXPECT_EQ(get32(file, 2), file.size());
      EXPECT_EQ(get32(file, 34), height * stride);
      for (uint32_t r = 0; r < height; ++r)
        for (uint32_t i = 3 * width; i < stride; ++i) EXPECT_EQ(file[54 + r * stride + i], 0) << "padding";
    }
  }
}

TEST_F(BmpFileTest, WriteThenReadGivesTheImageBack) {
  // 700 rows of 1800 pixels span several write chunks.
  for (auto [w, h] : {std::pair{5u, 3u}, std::pair{8u, 1u}, std::pair{1800u, 700u}}) {
    SCOPED_TRACE(w);
    RgbImage image;
    resizeImage(image, w, h);
    image.pixels = patternPixels(w, h);
    std::string p = path("rt.bmp"), err;
    ASSERT_EQ(writeBmp(image, p, &err), 0) << err;
    RgbImage back;
    ASSERT_EQ(readBmp(back, p, &err), 0) << err;
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.pixels, image.pixels);
  }
}

TEST_F(BmpFileTest, FailedWritesLeaveTheOldFile) {
  const Bytes old = {'o', 'l', 'd'};
  std::string p = writeFile("keep.bmp", old), err;

  RgbImage unsized;
  EXPECT_EQ(writeBmp(unsized, p, &err), -1);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(readFile(p), old);
  EXPECT_EQ(writeBmp(unsized, path("new.bmp"), &err), -1);
  EXPECT_FALSE(fs::exists(path("new.bmp"))) << "a refused write creates no file";

  RgbImage image;
  resizeImage(image, 3, 3);
  err.clear();
  EXPECT_EQ(writeBmp(image, path("no/such/dir.bmp"), &err), -1);
  EXPECT_FALSE(err.empty());
  if (fs::exists("/dev/full")) {
    err.clear();
    EXPECT_EQ(writeBmp(image, "/dev/full", &err), -1) << "a full device must be reported";
    EXPECT_FALSE(err.empty());
  }
  // A good write replaces the file and leaves nothing else behind.
  ASSERT_EQ(writeBmp(image, p, &err), 0) << err;
  EXPECT_EQ(readFile(p).size(), 54u + 3 * 12);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

// The public BMP test suite, with the result each of its files must give.
TEST_F(BmpFileTest, BmpSuiteGivesTheListedResults) {
  const fs::path suite = fs::path(SECTORMAP_SOURCE_DIR) / "testing" / "data" / "bmpsuite";
  std::ifstream list(suite / "EXPECTED.tsv");
  ASSERT_TRUE(list) << "cannot read " << (suite / "EXPECTED.tsv").string();
  int files = 0;
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    int status = 0;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(fields >> name >> status) << line;
    SCOPED_TRACE(name);
    RgbImage image;
    std::string err;
    int got = readBmp(image, (suite / name).string(), &err);
    ++files;
    ASSERT_EQ(got, status) << err;
    if (status != 0) {
      EXPECT_FALSE(err.empty());
      continue;
    }
    ASSERT_TRUE(fields >> width >> height) << line;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
  }
  EXPECT_GT(files, 0) << "EXPECTED.tsv lists no files";
}

// Every file of the suite that is accepted decodes to the pixels
// ImageMagick decodes from it, blue, green, red from the top row down.
TEST_F(BmpFileTest, BmpSuitePixelsAreThoseImageMagickDecodes) {
  if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const fs::path suite = fs::path(SECTORMAP_SOURCE_DIR) / "testing" / "data" / "bmpsuite";
  std::ifstream list(suite / "EXPECTED.tsv");
  ASSERT_TRUE(list);
  int accepted = 0;
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    std::string name;
    int status = -1;
    if (line.empty() || line[0] == '#' || !(fields >> name >> status) || status != 0) continue;
    SCOPED_TRACE(name);
    RgbImage image;
    std::string err;
    ASSERT_EQ(readBmp(image, (suite / name).string(), &err), 0) << err;
    const std::string decoded = path("decoded.bgr");
    ASSERT_EQ(std::system(("convert '" + (suite / name).string() + "' -depth 8 'bgr:" + decoded + "'").c_str()), 0);
    EXPECT_EQ(image.pixels, readFile(decoded));
    ++accepted;
  }
  EXPECT_GT(accepted, 0) << "EXPECTED.tsv lists no accepted file";
}

// The advice of the refusal works: ImageMagick writes a header the reader
// refuses by default, and an accepted one with the BMP3: prefix.
TEST(BmpFromImageMagick, TheBmp3PrefixGivesAnAcceptedFile) {
  if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  TempDir dir;
  const std::string plain = dir.file("plain.bmp"), bmp3 = dir.file("bmp3.bmp");
  ASSERT_EQ(std::system(("convert -size 5x3 gradient:red-blue " + plain).c_str()), 0);
  ASSERT_EQ(std::system(("convert -size 5x3 gradient:red-blue BMP3:" + bmp3).c_str()), 0);
  RgbImage image;
  std::string err;
  EXPECT_EQ(readBmp(image, plain, &err), -1);
  EXPECT_NE(err.find("ImageMagick: prefix the output file with BMP3:"), std::string::npos) << err;
  ASSERT_EQ(readBmp(image, bmp3, &err), 0) << err;
  EXPECT_EQ(image.width, 5u);
  EXPECT_EQ(image.height, 3u);
}

}  // namespace
