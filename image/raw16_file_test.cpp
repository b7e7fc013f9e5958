/*
 * Round-trips a small image through the RAW16 writer and reader, then holds the reader to the
 * exact file size of the grid it is asked for. The files live in a temporary directory, and the
 * reader is given a 3 x 2 grid, so a good file is 12 bytes. The failure cases look at the reason
 * given and at what is left in the image or on disk.
 */
#include "image/raw16_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Raw16FileTest, SamplesAreLittleEndianRowZeroFirst) {
  TempDir dir;
  Gray16Image image;
  image.width = 3;
  image.height = 2;
  image.samples = {0x0102, 0xA0B0, 0x00FF, 0xFF00, 0x1234, 0x0000};
  std::string err;
  ASSERT_TRUE(writeRaw16(image, dir.file("h.r16")).ok());
  EXPECT_EQ(readBytes(dir.file("h.r16")), (Bytes{0x02, 0x01, 0xB0, 0xA0, 0xFF, 0x00, 0x00, 0xFF, 0x34, 0x12, 0, 0}));
  Gray16Image back;
  ASSERT_TRUE(readRaw16(back, dir.file("h.r16"), 3, 2).ok());
  EXPECT_EQ(back.width, 3u);
  EXPECT_EQ(back.height, 2u);
  EXPECT_EQ(back.samples, image.samples);
}

TEST(Raw16FileTest, OnlyTheExactSizeIsRead) {
  TempDir dir;
  struct Case {
    size_t size;
    const char* message;
  };
  const Case cases[] = {
      {11, "file is 11 bytes, but a RAW16 heightmap of the 3 x 2 vertex grid is exactly 12 bytes (2 per vertex)"},
      {13, "file is 13 bytes, but a RAW16 heightmap of the 3 x 2 vertex grid is exactly 12 bytes"},
      {0, "file is 0 bytes"},
      {24, "file is 24 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_TRUE(writeBytes(dir.file("x.raw"), Bytes(c.size, 1)));
    Gray16Image image;
    // A leftover sample, so that the emptiness checked below is the reader's doing.
    image.samples = {5};
    std::string err;
    EXPECT_EQ(statusCode(readRaw16(image, dir.file("x.raw"), 3, 2), &err), -1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(image.samples.empty());
  }
  Gray16Image image;
  image.samples = {5};
  std::string err;
  EXPECT_EQ(statusCode(readRaw16(image, dir.file("missing.raw"), 3, 2), &err), -1);
  EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
  // A file that cannot be opened leaves the image alone, unlike one of the wrong size; the write
  // below relies on this one sample.
  EXPECT_EQ(image.samples, std::vector<uint16_t>{5});
  image.width = 2;
  image.height = 1;
  EXPECT_EQ(statusCode(writeRaw16(image, dir.file("w.raw")), &err), -1);
  EXPECT_NE(err.find("the image holds 1 samples, fewer than its 2 x 1 pixels need"), std::string::npos) << err;
  // Too few samples are refused without leaving a file behind.
  EXPECT_FALSE(fileExists(dir.file("w.raw")));
}

}  // namespace
