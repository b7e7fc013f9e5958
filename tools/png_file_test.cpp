/*
 * Checks the encoder by taking its output apart again with a small reader that accepts only stored
 * deflate blocks, then comparing chunks and scanlines with expected bytes. The reader recomputes
 * checksums with the same crc32 and adler32 the encoder uses, so it cannot notice an error inside
 * them; the first test therefore pins both to fixed values. The other tests cover format choice
 * and scaling, data longer than one block, and refusals.
 */
#include "tools/png_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/test_files.h"

namespace {

uint32_t get32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// Takes a PNG apart, checking the signature, every chunk's CRC and the
// zlib framing; `raw` receives the inflated stored blocks.
void parsePng(const std::vector<uint8_t>& png, std::vector<Chunk>* chunks, std::vector<uint8_t>* raw) {
  const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A failed ASSERT leaves only this helper, not the calling test, so callers check sizes again
  // before they index. Results are appended, so both outputs should start empty.
  ASSERT_GE(png.size(), 8u);
  ASSERT_EQ(std::memcmp(png.data(), kSignature, 8), 0);
  std::vector<uint8_t> zlib;
  for (size_t at = 8; at < png.size();) {
    // Length, type and CRC take four bytes each, so 12 is the size of a chunk without data.
    ASSERT_LE(at + 12, png.size());
    uint32_t size = get32(&png[at]);
    ASSERT_LE(at + 12 + size, png.size());
    Chunk c{std::string(png.begin() + at + 4, png.begin() + at + 8),
            std::vector<uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + size)};
    EXPECT_EQ(get32(&png[at + 8 + size]), crc32(&png[at + 4], size + 4)) << c.type;
    // IDAT chunks are joined first because a zlib stream may be split across them.
    if (c.type == "IDAT") zlib.insert(zlib.end(), c.data.begin(), c.data.end());
    chunks->push_back(c);
    at += 12 + size;
  }
  ASSERT_FALSE(chunks->empty());
  EXPECT_EQ(chunks->front().type, "IHDR");
  EXPECT_EQ(chunks->back().type, "IEND");
  // Two header bytes and the four of the Adler-32.
  ASSERT_GE(zlib.size(), 6u);
  // 0x7801 is 30721, which is 31 * 991.
  EXPECT_EQ((zlib[0] << 8 | zlib[1]) % 31, 0);  // the zlib header check
  EXPECT_EQ(zlib[0] & 0x0F, 8);                 // deflate
  size_t at = 2;
  for (bool last = false; !last;) {
    ASSERT_LE(at + 5, zlib.size());
    ASSERT_EQ(zlib[at] & 0x06, 0) << "not a stored block";
    last = (zlib[at] & 1) != 0;
    uint32_t len = zlib[at + 1] | zlib[at + 2] << 8;
    uint32_t nlen = zlib[at + 3] | zlib[at + 4] << 8;
    ASSERT_EQ(len ^ 0xFFFF, nlen);
    ASSERT_LE(at + 5 + len, zlib.size());
    raw->insert(raw->end(), zlib.begin() + at + 5, zlib.begin() + at + 5 + len);
    at += 5 + len;
  }
  // After the final block exactly the checksum must remain.
  ASSERT_EQ(at + 4, zlib.size());
  EXPECT_EQ(get32(&zlib[at]), adler32(raw->data(), raw->size()));
}

// `bgr` replaces the pixel buffer whole, so it should hold 3 * w * h bytes, blue first.
RgbImage makeImage(uint32_t w, uint32_t h, std::vector<uint8_t> bgr) {
  RgbImage image;
  resizeImage(image, w, h);
  image.pixels = std::move(bgr);
  return image;
}

TEST(PngFileTest, ChecksumsMatchTheirPublishedCheckValues) {
  const std::string digits = "123456789";
  const auto* d = reinterpret_cast<const uint8_t*>(digits.data());
  EXPECT_EQ(crc32(d, digits.size()), 0xCBF43926u);
  // Split after four digits, the checksum must come out the same as in one go.
  EXPECT_EQ(crc32(d + 4, 5, crc32(d, 4)), 0xCBF43926u);
  const std::string word = "Wikipedia";
  EXPECT_EQ(adler32(reinterpret_cast<const uint8_t*>(word.data()), word.size()), 0x11E60398u);
  // Long runs of 0xFF are where a missing modulo would overflow.
  std::vector<uint8_t> ones(100000, 0xFF);
  // The reference reduces after every byte, where adler32 does so once per 5552: 18 full runs and
  // 64 bytes here.
  uint32_t a = 1, b = 0;
  for (uint8_t v : ones) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(adler32(ones.data(), ones.size()), b << 16 | a);
}

TEST(PngFileTest, PicksTheSmallestExactFormatAndScalesEveryPixel) {
  struct Case {
    RgbImage image;
    uint8_t colorType;
    std::vector<uint8_t> firstLine;  // filter byte, then the scaled pixels of row 0
    std::vector<uint8_t> palette;
  };
  std::vector<uint8_t> many;
  // The last blue value wraps to 0 like the first, but its red is 128 instead of 0, so all 257
  // colours differ.
  for (int i = 0; i < 257; ++i) many.insert(many.end(), {static_cast<uint8_t>(i), 0, static_cast<uint8_t>(i / 2)});
  Case cases[] = {
      // Gray: one byte per pixel.
      {makeImage(2, 1, {10, 10, 10, 200, 200, 200}), 0, {0, 10, 10, 200, 200}, {}},
      // Gray and blue: a palette in the order the colours first appear, as R, G, B.
      {makeImage(2, 1, {90, 0, 0, 7, 7, 7}), 3, {0, 0, 0, 1, 1}, {0, 0, 90, 7, 7, 7}},
      // 257 colours: RGB, red first.
      {makeImage(257, 1, many), 2, {0, 0, 0, 0, 0, 0, 0}, {}},
  };
  for (Case& c : cases) {
    std::vector<uint8_t> png;
    std::string err;
    ASSERT_TRUE(encodePng(c.image, 2, &png, &err)) << err;
    std::vector<Chunk> chunks;
    std::vector<uint8_t> raw;
    parsePng(png, &chunks, &raw);
    ASSERT_GE(chunks.size(), 3u);
    const std::vector<uint8_t>& ihdr = chunks[0].data;
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(get32(&ihdr[0]), c.image.width * 2);
    EXPECT_EQ(get32(&ihdr[4]), 2u);
    EXPECT_EQ(ihdr[8], 8);
    EXPECT_EQ(ihdr[9], c.colorType);
    bool hasPalette = chunks[1].type == "PLTE";
    EXPECT_EQ(hasPalette, c.colorType == 3);
    if (hasPalette) {
      EXPECT_EQ(chunks[1].data, c.palette);
    }
    uint64_t line = 1 + uint64_t{c.image.width} * 2 * (c.colorType == 2 ? 3 : 1);
    ASSERT_EQ(raw.size(), 2 * line);
    // Only as many bytes as the case lists are compared: 7 of the 1543 in the RGB line.
    std::vector<uint8_t> first(raw.begin(), raw.begin() + static_cast<ptrdiff_t>(c.firstLine.size()));
    EXPECT_EQ(first, c.firstLine);
    // The second line repeats the first: the vertical half of the scaling.
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + static_cast<ptrdiff_t>(line), raw.begin() + static_cast<ptrdiff_t>(line)));
  }
}

TEST(PngFileTest, LargePicturesSpanSeveralStoredBlocks) {
  // 300 x 300 gray pixels at scale 1: 90300 bytes of scanlines, two blocks.
  std::vector<uint8_t> bgr(300 * 300 * 3);
  // i / 3 gives the three bytes of a pixel one value, which makes it gray. As 300 is not a
  // multiple of 251, each row starts 49 further on, so a misplaced row would show. The first block
  // ends inside row 217.
  for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i / 3 % 251);
  RgbImage image = makeImage(300, 300, bgr);
  std::vector<uint8_t> png;
  std::string err;
  ASSERT_TRUE(encodePng(image, 1, &png, &err)) << err;
  std::vector<Chunk> chunks;
  std::vector<uint8_t> raw;
  parsePng(png, &chunks, &raw);
  ASSERT_EQ(raw.size(), 300u * 301u);
  for (uint32_t y = 0; y < 300; ++y) {
    ASSERT_EQ(raw[y * 301], 0);
    for (uint32_t x = 0; x < 300; ++x) ASSERT_EQ(raw[y * 301 + 1 + x], (y * 300 + x) % 251) << x << "," << y;
  }
}

TEST(PngFileTest, RefusesWhatItCannotEncode) {
  std::vector<uint8_t> png;
  std::string err;
  RgbImage never;
  EXPECT_FALSE(encodePng(never, 1, &png, &err));
  RgbImage empty = makeImage(0, 5, {});
  EXPECT_FALSE(encodePng(empty, 1, &png, &err));
  RgbImage one = makeImage(1, 1, {1, 2, 3});
  // 0 and 65 lie just outside the accepted scales, 1 to 64.
  EXPECT_FALSE(encodePng(one, 0, &png, &err));
  EXPECT_FALSE(encodePng(one, 65, &png, &err));
  EXPECT_NE(err.find("scale"), std::string::npos);
  TempDir dir;
  // The directory was not created, so the failure comes from writing; the same image encodes
  // below.
  EXPECT_FALSE(writePng(one, 1, dir.file("missing/x.png"), &err));
  ASSERT_TRUE(writePng(one, 1, dir.file("x.png"), &err)) << err;
  ASSERT_TRUE(encodePng(one, 1, &png, &err));
  // The file must match the in-memory encoding byte for byte.
  EXPECT_EQ(readBytes(dir.file("x.png")), png);
}

}  // namespace
