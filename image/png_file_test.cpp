#include "image/png_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "testing/png_files.h"
#include "testing/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Distinct high and low bytes, so that a swapped byte order or a row off by
// one shows.
uint16_t pattern(uint32_t x, uint32_t y) { return static_cast<uint16_t>(x * 1597u + y * 40503u + 11u); }

uint32_t get32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Offset of the first chunk of type `type` in `file`, or 0.
size_t chunkAt(const Bytes& file, const char* type) {
  for (size_t at = 8; at + 12 <= file.size(); at += 12 + get32(&file[at]))
    if (std::memcmp(&file[at + 4], type, 4) == 0) return at;
  return 0;
}

class PngFileTest : public testing::Test {
 protected:
  std::string writeFile(const std::string& name, const Bytes& bytes) {
    EXPECT_TRUE(writeBytes(dir_.file(name), bytes));
    return dir_.file(name);
  }
  TempDir dir_;
};

// Every kind of gray PNG, made by libpng's own writer: the samples become
// heights by the one scaling rule, alpha is ignored, interlaced pictures
// (here of sizes that leave some passes empty) read like the others.
TEST_F(PngFileTest, ReadsEveryGrayKind) {
  struct Case {
    int depth, colorType;
    bool interlaced;
    uint32_t width, height;
    bool colourChunks = false;  // gamma and the like: skipped, never applied
  };
  const Case cases[] = {
      {1, 0, false, 13, 7},  {2, 0, false, 13, 7}, {4, 0, false, 13, 7}, {8, 0, false, 13, 7},
      {16, 0, false, 13, 7}, {8, 4, false, 13, 7}, {16, 4, false, 5, 3}, {16, 0, true, 13, 7},
      {1, 0, true, 3, 2},    {4, 0, true, 9, 9},   {8, 4, true, 1, 1},   {16, 4, true, 17, 11},
      {16, 0, false, 13, 7, true}, {8, 4, true, 13, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", colour type " << c.colorType
                                    << (c.interlaced ? ", interlaced" : "") << (c.colourChunks ? ", gAMA" : ""));
    const uint32_t maxval = (1u << c.depth) - 1;
    const int channels = c.colorType == 4 ? 2 : 1;
    PngRecipe recipe{c.width, c.height, c.depth, c.colorType, c.interlaced, {}, {}, c.colourChunks};
    std::vector<uint16_t> expected;
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x) {
        const uint32_t v = pattern(x, y) % (maxval + 1);
        recipe.samples.push_back(v);
        if (channels == 2) recipe.samples.push_back(maxval - v / 2);  // alpha
        expected.push_back(scaledSample(v, maxval));
      }
    const Bytes file = libpngFile(recipe);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(chunkAt(file, "gAMA") != 0 && chunkAt(file, "cHRM") != 0, c.colourChunks);
    Gray16Image image;
    std::string err;
    ASSERT_TRUE(readPng(image, writeFile("k.png", file)).ok());
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.samples, expected);
  }
  // The extremes of each depth.
  EXPECT_EQ(scaledSample(1, 1), 65535);
  EXPECT_EQ(scaledSample(2, 3), 43690);
  EXPECT_EQ(scaledSample(15, 15), 65535);
  EXPECT_EQ(scaledSample(255, 255), 65280);
}

TEST_F(PngFileTest, RefusalsSayWhy) {
  const Bytes gray = libpngFile(PngRecipe{4, 3, 16, 0, false, std::vector<uint32_t>(12, 1000), {}});
  ASSERT_FALSE(gray.empty());
  const size_t ihdr = chunkAt(gray, "IHDR"), idat = chunkAt(gray, "IDAT"), iend = chunkAt(gray, "IEND");
  ASSERT_TRUE(ihdr != 0 && idat != 0 && iend != 0);
  auto changed = [&gray](size_t at, uint8_t value) {
    Bytes b = gray;
    b[at] = value;
    return b;
  };
  auto cut = [&gray](size_t size) { return Bytes(gray.begin(), gray.begin() + static_cast<ptrdiff_t>(size)); };
  // An unknown chunk whose name starts with a capital is critical: it
  // cannot be skipped.
  Bytes critical(gray.begin(), gray.begin() + static_cast<ptrdiff_t>(idat));
  const Bytes chunk = {0, 0, 0, 0, 'X', 'Y', 'Z', 'W'};
  critical.insert(critical.end(), chunk.begin(), chunk.end());
  const uLong crc = crc32(0, chunk.data() + 4, 4);
  for (int shift = 24; shift >= 0; shift -= 8) critical.push_back(static_cast<uint8_t>(crc >> shift));
  critical.insert(critical.end(), gray.begin() + static_cast<ptrdiff_t>(idat), gray.end());

  struct Case {
    Bytes file;
    const char* message;
  };
  const Case cases[] = {
      {libpngFile(PngRecipe{2, 1, 8, 2, false, {1, 2, 3, 4, 5, 6}, {}}),
       "the PNG is an RGB image (colour type 2); heights must be grayscale"},
      {libpngFile(PngRecipe{2, 1, 8, 6, false, {1, 2, 3, 4, 5, 6, 7, 8}, {}}),
       "an RGB image with alpha (colour type 6); heights must be grayscale"},
      {libpngFile(PngRecipe{2, 1, 8, 3, false, {0, 1}, {9, 9, 9, 200, 0, 0}}),
       "the PNG is a palette image (colour type 3); heights must be grayscale"},
      {changed(ihdr + 20, gray[ihdr + 20] ^ 1), "libpng refuses it: IHDR: CRC error"},
      {changed(idat + 8 + get32(&gray[idat]), gray[idat + 8 + get32(&gray[idat])] ^ 1),
       "libpng refuses it: IDAT: CRC error"},
      {changed(idat + 10, gray[idat + 10] ^ 0x40), "libpng refuses it: IDAT: "},  // bad deflate data
      {changed(iend + 8, gray[iend + 8] ^ 1), "libpng refuses it: IEND: CRC error"},
      {cut(idat + 10), "the file ends before the PNG does (truncated)"},
      {cut(iend), "the file ends before the PNG does (truncated)"},
      {cut(ihdr + 10), "the file ends before the PNG does"},
      {cut(8), "the file ends before the PNG does"},
      {critical, "libpng refuses it: XYZW: unhandled critical chunk"},
      {changed(ihdr + 8 + 8, 3), "libpng refuses it"},  // bit depth 3
      {cut(7), "not a PNG file: it does not start with the 8-byte PNG signature"},
      {Bytes{'P', '5'}, "not a PNG file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_FALSE(c.file.empty());
    Gray16Image image;
    image.width = 1;
    image.height = 1;
    image.samples = {7};
    std::string err;
    EXPECT_EQ(statusCode(readPng(image, writeFile("bad.png", c.file)), &err), -1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(image.samples.empty());
    EXPECT_EQ(image.width, 0u);
  }
  // A header that claims more rows than the file could inflate to is
  // refused before anything is allocated for them; the CRC is made right.
  // The largest claim, gray and alpha of 16 bits, has rows times height
  // beyond 64 bits.
  struct Claim {
    uint32_t side;
    uint8_t colorType;
    const char* message;
  };
  for (const Claim& c : {Claim{1u << 20, 0, "the PNG says it is 1048576 x 1048576 pixels, rows of 2097152 bytes"},
                         Claim{2147483647u, 4, "the PNG says it is 2147483647 x 2147483647 pixels, rows of 8589934588"}}) {
    Bytes huge = gray;
    for (size_t i : {ihdr + 8, ihdr + 12})
      for (int k = 0; k < 4; ++k) huge[i + k] = static_cast<uint8_t>(c.side >> (24 - 8 * k));
    huge[ihdr + 17] = c.colorType;
    const uLong headerCrc = crc32(0, huge.data() + ihdr + 4, 17);
    for (int k = 0; k < 4; ++k) huge[ihdr + 21 + k] = static_cast<uint8_t>(headerCrc >> (24 - 8 * k));
    Gray16Image image;
    std::string err;
    EXPECT_EQ(statusCode(readPng(image, writeFile("huge.png", huge)), &err), -1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  Gray16Image image;
  std::string err;
  EXPECT_EQ(statusCode(readPng(image, dir_.file("missing.png")), &err), -1);
  EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
}

// `file` with its image data cut into IDAT chunks of `size` bytes.
Bytes rechunked(const Bytes& file, size_t size) {
  Bytes data, out(file.begin(), file.begin() + static_cast<ptrdiff_t>(chunkAt(file, "IDAT")));
  size_t at = out.size();
  for (; std::memcmp(&file[at + 4], "IDAT", 4) == 0; at += 12 + get32(&file[at]))
    data.insert(data.end(), file.begin() + static_cast<ptrdiff_t>(at + 8),
                file.begin() + static_cast<ptrdiff_t>(at + 8 + get32(&file[at])));
  for (size_t from = 0; from < data.size(); from += size) {
    const size_t n = std::min(size, data.size() - from);
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
    const size_t crcFrom = out.size();
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(from), data.begin() + static_cast<ptrdiff_t>(from + n));
    const uLong crc = crc32(0, out.data() + crcFrom, static_cast<uInt>(out.size() - crcFrom));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
  }
  out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(at), file.end());
  return out;
}

// A reader told to keep the top rows decodes no further than the last of
// them and reads on only to the end of the chunk it is in, whose CRC it
// checks: damage in a later chunk is not seen, while the whole picture is
// refused for it. An interlaced picture is decoded down to its last pass.
TEST_F(PngFileTest, RowsPastTheLastKeptAreNotDecoded) {
  constexpr uint32_t kW = 40, kH = 300, kKept = 20;
  std::vector<uint32_t> samples;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) samples.push_back(pattern(x, y) ^ (x * y * 2654435761u >> 16));
  const Bytes good = rechunked(libpngFile(PngRecipe{kW, kH, 16, 0, false, samples, {}}), 200);
  const Bytes interlaced = rechunked(libpngFile(PngRecipe{kW, kH, 16, 0, true, samples, {}}), 200);
  ASSERT_GT(good.size(), 20000u);
  // The CRC of the first chunk of `type`, or of the last.
  auto damagedCrc = [](Bytes file, const char* type, bool last) {
    size_t at = chunkAt(file, type), next = at;
    while (last && std::memcmp(&file[next + 4], type, 4) == 0) {
      at = next;
      next += 12 + get32(&file[next]);
    }
    file[at + 8 + get32(&file[at])] ^= 1;
    return file;
  };
  // In one IDAT chunk, libpng stops inside it: the reader checks its CRC.
  const Bytes single = rechunked(good, 1u << 20);
  struct Case {
    const char* name;
    Bytes file;
    bool topRead;         // whether the top rows read
    const char* refusal;  // else why not
  };
  const Case cases[] = {
      {"first IDAT", damagedCrc(good, "IDAT", false), false, "CRC error"},
      {"last IDAT", damagedCrc(good, "IDAT", true), true, ""},
      {"IEND", damagedCrc(good, "IEND", false), true, ""},
      {"one IDAT", damagedCrc(single, "IDAT", false), false,
       "the PNG's IDAT chunk at byte 33 has a CRC error: the file is damaged"},
      {"interlaced, first IDAT", damagedCrc(interlaced, "IDAT", false), false, "CRC error"},
      {"interlaced, last IDAT", damagedCrc(interlaced, "IDAT", true), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeFile("damaged.png", c.file);
    Gray16Image whole;
    std::string err;
    EXPECT_EQ(statusCode(readPng(whole, path), &err), -1);
    EXPECT_NE(err.find("CRC error"), std::string::npos) << err;
    std::vector<int> seen(kKept, 0);
    bool wrong = false;
    RowSink sink;
    sink.begin = [&](const PictureShape& shape) -> Result<KeptRows> { return keptWithin(shape, 0, kKept, kW); };
    sink.row = [&](uint32_t y, const SampleRow& row) {
      if (y >= kKept) {
        wrong = true;
        return;
      }
      ++seen[y];
      for (uint32_t x = 0; x < kW; ++x) wrong = wrong || row.heights[x] != samples[y * kW + x];
    };
    InputFile file;
    ASSERT_TRUE(file.open(path).ok());
    const Status top = readPngRows(file, sink);
    EXPECT_EQ(top.ok(), c.topRead) << top.reason();
    if (c.topRead) {
      EXPECT_FALSE(wrong);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<int>(kKept));
    } else {
      EXPECT_NE(top.reason().find(c.refusal), std::string::npos) << top.reason();
    }
  }
}

}  // namespace
