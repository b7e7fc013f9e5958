/*
 * Writes small pictures into a temporary directory and decodes them again with libpng, checking
 * the chosen format, the palette and the scaled rows, then checks that unusable input is refused.
 * Images are given as blue, green, red bytes, while the expected palette and RGB rows are in the
 * PNG's red, green, blue order.
 */
#include "tools/picture_png.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/png_files.h"
#include "testing/test_files.h"

namespace {

// The buffer is replaced after sizing, so bgr must hold 3 * w * h bytes; writePicturePng refuses
// an image with fewer.
RgbImage makeImage(uint32_t w, uint32_t h, std::vector<uint8_t> bgr) {
  RgbImage image;
  resizeImage(image, w, h);
  image.pixels = std::move(bgr);
  return image;
}

TEST(PicturePngTest, PicksTheSmallestExactFormatAndScalesEveryPixel) {
  struct Case {
    RgbImage image;
    int colorType;
    std::vector<uint8_t> firstRow;  // the scaled pixels of row 0
    std::vector<uint8_t> palette;
  };
  std::vector<uint8_t> many;
  // At i = 256 blue is cut to 0 again, but red is then 128, so all 257 colours differ: one more
  // than a palette holds.
  for (int i = 0; i < 257; ++i) many.insert(many.end(), {static_cast<uint8_t>(i), 0, static_cast<uint8_t>(i / 2)});
  Case cases[] = {
      // Gray: one byte per pixel.
      {makeImage(2, 1, {10, 10, 10, 200, 200, 200}), 0, {10, 10, 200, 200}, {}},
      // Gray and blue: a palette in the order the colours first appear, as R, G, B.
      {makeImage(2, 1, {90, 0, 0, 7, 7, 7}), 3, {0, 0, 1, 1}, {0, 0, 90, 7, 7, 7}},
      // 257 colours: RGB, red first.
      {makeImage(257, 1, many), 2, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1}, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.colorType);
    TempDir dir;
    const Status written = writePicturePng(c.image, 2, dir.file("p.png"));
    ASSERT_TRUE(written.ok()) << written.reason();
    DecodedPng png;
    ASSERT_TRUE(decodeWithLibpng(readBytes(dir.file("p.png")), &png));
    EXPECT_EQ(png.width, c.image.width * 2);
    EXPECT_EQ(png.height, 2u);
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.colorType, c.colorType);
    EXPECT_EQ(png.palette, c.palette);
    ASSERT_EQ(png.rows.size(), 2 * png.rowBytes);
    // firstRow may be just the start of the row: in the RGB case it covers two source pixels, 12
    // of 1542 bytes.
    EXPECT_EQ(std::vector<uint8_t>(png.rows.begin(), png.rows.begin() + static_cast<ptrdiff_t>(c.firstRow.size())),
              c.firstRow);
    // The second row repeats the first: the vertical half of the scaling.
    EXPECT_TRUE(std::equal(png.rows.begin(), png.rows.begin() + static_cast<ptrdiff_t>(png.rowBytes),
                           png.rows.begin() + static_cast<ptrdiff_t>(png.rowBytes)));
  }
}

TEST(PicturePngTest, RefusesWhatItCannotWrite) {
  TempDir dir;
  const std::string p = dir.file("x.png");
  RgbImage never;
  EXPECT_FALSE(writePicturePng(never, 1, p).ok());
  RgbImage empty = makeImage(0, 5, {});
  EXPECT_FALSE(writePicturePng(empty, 1, p).ok());
  RgbImage one = makeImage(1, 1, {1, 2, 3});
  EXPECT_FALSE(writePicturePng(one, 0, p).ok());
  // One past the largest scale; the reason must name the scale, which shows that this check
  // refused it.
  const Status tooLarge = writePicturePng(one, 65, p);
  EXPECT_FALSE(tooLarge.ok());
  EXPECT_NE(tooLarge.reason().find("scale"), std::string::npos);
  // The refusals above come before a file is created, so nothing may exist at p.
  EXPECT_FALSE(fileExists(p));
  // The directory "missing" was not made, so a valid image fails at creating the file.
  const Status uncreated = writePicturePng(one, 1, dir.file("missing/x.png"));
  EXPECT_FALSE(uncreated.ok());
  EXPECT_NE(uncreated.reason().find("cannot create"), std::string::npos) << uncreated.reason();
}

}  // namespace
