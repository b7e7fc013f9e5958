/*
 * Checks resizing and freeing of the RGB image against a computed byte pattern. Pictures are
 * filled through row(), resized, and compared byte by byte: shared pixels must keep the pattern
 * and new ones be zero. Empty shapes, zero wide or zero high, are covered as well.
 */
#include "image/rgb_image.h"

#include <gtest/gtest.h>

namespace {

// The sum wraps modulo 256: pixel 3,2 channel 2 gives 260, stored as 4. No byte of a 4 x 3 picture
// comes out as 0, so a kept byte cannot pass for a zeroed one.
uint8_t pattern(uint32_t x, uint32_t y, uint32_t c) {
  return static_cast<uint8_t>(x * 13 + y * 101 + c * 7 + 5);
}

RgbImage patterned(uint32_t width, uint32_t height) {
  RgbImage image;
  resizeImage(image, width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < 3; ++c) image.row(y)[3 * x + c] = pattern(x, y, c);
  return image;
}

TEST(RgbImage, ResizeKeepsSharedPixelsAndZeroesNewOnes) {
  struct Case {
    uint32_t w0, h0, w1, h1;
  };
  // Narrower and taller, wider and shorter, and the same width (rows kept in place).
  for (Case c : {Case{4, 3, 2, 5}, Case{4, 3, 6, 2}, Case{4, 3, 4, 5}, Case{3, 2, 0, 4}}) {
    SCOPED_TRACE(testing::Message() << c.w0 << "x" << c.h0 << " -> " << c.w1 << "x" << c.h1);
    RgbImage image = patterned(c.w0, c.h0);
    EXPECT_EQ(resizeImage(image, c.w1, c.h1), 0);
    ASSERT_TRUE(image.sized);
    ASSERT_EQ(image.width, c.w1);
    ASSERT_EQ(image.height, c.h1);
    ASSERT_EQ(image.pixels.size(), size_t{3} * c.w1 * c.h1);
    for (uint32_t y = 0; y < c.h1; ++y)
      for (uint32_t x = 0; x < c.w1; ++x)
        for (uint32_t ch = 0; ch < 3; ++ch) {
          // For 4x3 -> 2x5, rows 0 to 2 keep columns 0 and 1, and rows 3 and 4 are zero.
          uint8_t want = x < c.w0 && y < c.h0 ? pattern(x, y, ch) : 0;
          ASSERT_EQ(image.row(y)[3 * x + ch], want) << "pixel " << x << "," << y;
        }
  }
}

TEST(RgbImage, ZeroWidthCostsNothingWhateverTheHeight) {
  RgbImage image;
  resizeImage(image, 0, 0xFFFFFFFFu);
  EXPECT_TRUE(image.sized);
  EXPECT_EQ(image.height, 0xFFFFFFFFu);
  EXPECT_TRUE(image.pixels.empty());
}

TEST(RgbImage, FreeEmptiesAndHeightZeroIsStillSized) {
  // With no rows the fill loop does nothing, so `sized` comes from the resize alone.
  RgbImage image = patterned(3, 0);
  EXPECT_TRUE(image.sized);
  image = patterned(5, 4);
  freeImage(image);
  EXPECT_FALSE(image.sized);
  EXPECT_EQ(image.width, 0u);
  EXPECT_EQ(image.height, 0u);
  EXPECT_TRUE(image.pixels.empty());
  // An emptied image resizes like a new one: nothing of the old pixels shows.
  resizeImage(image, 2, 2);
  for (uint8_t b : image.pixels) EXPECT_EQ(b, 0);
}

}  // namespace
