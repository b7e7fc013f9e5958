/*
 * Checks readExr and writeExr against the OpenEXR library itself, so that neither is judged only
 * by the other. writeWithLibrary turns the synthetic picture of sample() into files, which the
 * LibraryExr cases read back whole and cropped. The writing test goes the other way, and Refusals
 * expects unsuitable or damaged files to fail with a given reason and leave no samples.
 */
#include "image/exr_file.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>
#include <half.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "testing/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 70, kHeight = 40;

// Exact in half as in float; NaN at (3, 2).
float sample(int x, int y) { return x == 3 && y == 2 ? NAN : static_cast<float>(x + 2 * y) * 0.5f - 7.0f; }

struct ChannelSpec {
  const char* name;
  Imf::PixelType type;
  float offset;  // added to sample(): tells the channels apart
};

// Writes a file through the OpenEXR library, its data window starting at
// (x0, y0).
void writeWithLibrary(const std::string& path, const std::vector<ChannelSpec>& channels, bool tiled,
                      Imf::Compression compression, int x0 = 0, int y0 = 0) {
  Imath::Box2i window(Imath::V2i(x0, y0), Imath::V2i(x0 + kWidth - 1, y0 + kHeight - 1));
  Imf::Header header(window, window);
  header.compression() = compression;
  // The frame buffer holds only pointers, so these must live until the file is written. The outer
  // vectors get their full size here and a channel's address is taken after its last push_back, so
  // nothing moves.
  std::vector<std::vector<float>> floats(channels.size());
  std::vector<std::vector<half>> halves(channels.size());
  std::vector<std::vector<uint32_t>> uints(channels.size());
  Imf::FrameBuffer frame;
  for (size_t c = 0; c < channels.size(); ++c) {
    header.channels().insert(channels[c].name, Imf::Channel(channels[c].type));
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const float v = sample(x, y) + channels[c].offset;
        floats[c].push_back(v);
        halves[c].push_back(half(v));
        uints[c].push_back(static_cast<uint32_t>(x));
      }
    char* base = channels[c].type == Imf::FLOAT ? reinterpret_cast<char*>(floats[c].data())
                 : channels[c].type == Imf::HALF ? reinterpret_cast<char*>(halves[c].data())
                                                 : reinterpret_cast<char*>(uints[c].data());
    const size_t size = channels[c].type == Imf::HALF ? 2 : 4;
    // The library looks for pixel (x, y) at base + x * xStride + y * yStride, in data window
    // coordinates, so the base is shifted to where (0, 0) would lie. For a window at (10, -5) the
    // shift is 10 - 5 * 70 = -340 samples, and pixel (10, -5) lands on the first sample.
    base -= (static_cast<ptrdiff_t>(x0) + static_cast<ptrdiff_t>(y0) * kWidth) * static_cast<ptrdiff_t>(size);
    frame.insert(channels[c].name, Imf::Slice(channels[c].type, base, size, size * kWidth));
  }
  if (tiled) {
    header.setTileDescription(Imf::TileDescription(16, 16, Imf::ONE_LEVEL));
    Imf::TiledOutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  } else {
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(kHeight);
  }
}

struct LibraryCase {
  const char* name;
  std::vector<ChannelSpec> channels;
  bool tiled;
  Imf::Compression compression;
  float offset;  // of the channel that must be read
};

class LibraryExr : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(LibraryExr, ReadsTheHeightChannel) {
  const LibraryCase& c = GetParam();
  TempDir dir;
  // The window starts off (0, 0), with one side negative, to show that kept pixels count from its
  // corner.
  writeWithLibrary(dir.file("in.exr"), c.channels, c.tiled, c.compression, 10, -5);
  // The second crop ends inside a 16-pixel tile both ways, at column 33 and row 17.
  for (FloatCrop crop : {FloatCrop{}, FloatCrop{33, 17}}) {
    FloatImage image;
    std::string err;
    ASSERT_TRUE(readExr(image, dir.file("in.exr"), crop).ok());
    ASSERT_EQ(image.width, static_cast<uint32_t>(kWidth));
    ASSERT_EQ(image.height, static_cast<uint32_t>(kHeight));
    ASSERT_EQ(image.samples.size(), uint64_t{image.keptWidth} * image.keptHeight);
    ASSERT_EQ(image.keptWidth, std::min<uint32_t>(kWidth, crop.columns));
    for (uint32_t y = 0; y < image.keptHeight; ++y)
      for (uint32_t x = 0; x < image.keptWidth; ++x) {
        const float want = sample(static_cast<int>(x), static_cast<int>(y)) + c.offset;
        const float got = image.samples[y * image.keptWidth + x];
        ASSERT_TRUE(std::isnan(want) ? std::isnan(got) : got == want) << c.name << " " << x << ", " << y << ": " << got;
      }
  }
}

// The offsets expose a wrong choice: taking G in HalfRgbTakesR would be off by 1. PXR24 drops low
// mantissa bits of a float, but multiples of 0.5 up to 70.5 survive it exactly.
const LibraryCase kLibraryCases[] = {
    {"FloatYScanLines", {{"Y", Imf::FLOAT, 0}}, false, Imf::ZIP_COMPRESSION, 0},
    {"HalfYTiles", {{"Y", Imf::HALF, 0}}, true, Imf::PIZ_COMPRESSION, 0},
    {"HalfRgbTakesR", {{"G", Imf::HALF, 1}, {"R", Imf::HALF, 0}, {"B", Imf::HALF, 2}}, false, Imf::RLE_COMPRESSION, 0},
    {"YBesideR", {{"R", Imf::FLOAT, 3}, {"Y", Imf::FLOAT, 0}}, true, Imf::NO_COMPRESSION, 0},
    {"LoneChannel", {{"height", Imf::FLOAT, 4}}, false, Imf::PXR24_COMPRESSION, 4},
};

INSTANTIATE_TEST_SUITE_P(Exr, LibraryExr, ::testing::ValuesIn(kLibraryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Exr, WritesOneFloatChannelTheLibraryReads) {
  TempDir dir;
  FloatImage image;
  startFloatImage(image, kWidth, kHeight, FloatCrop{});
  // The factor gives values a half cannot hold: -7 becomes -7000.875, where halves lie 4 apart, so
  // a detour through half would show.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) image.samples.push_back(sample(x, y) * 1000.125f);
  std::string err;
  ASSERT_TRUE(writeExr(image, dir.file("ours.exr")).ok());
  Imf::InputFile file(dir.file("ours.exr").c_str());
  int count = 0;
  for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it, ++count) {
    EXPECT_STREQ(it.name(), "Y");
    EXPECT_EQ(it.channel().type, Imf::FLOAT);
  }
  EXPECT_EQ(count, 1);
  std::vector<float> back(image.samples.size());
  Imf::FrameBuffer frame;
  frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(back.data()), 4, 4 * kWidth));
  file.setFrameBuffer(frame);
  file.readPixels(0, kHeight - 1);
  // Compared as bytes so that the NaN pixel can match; with == it would differ from itself.
  EXPECT_EQ(std::memcmp(back.data(), image.samples.data(), back.size() * 4), 0);
}

TEST(Exr, Refusals) {
  TempDir dir;
  // G goes in first, yet the expected reason lists B first: the library keeps channels sorted by
  // name.
  writeWithLibrary(dir.file("gb.exr"), {{"G", Imf::HALF, 0}, {"B", Imf::HALF, 0}}, false, Imf::ZIP_COMPRESSION);
  writeWithLibrary(dir.file("uint.exr"), {{"Y", Imf::UINT, 0}}, false, Imf::ZIP_COMPRESSION);
  writeWithLibrary(dir.file("good.exr"), {{"Y", Imf::FLOAT, 0}}, false, Imf::ZIP_COMPRESSION);
  Bytes good = readBytes(dir.file("good.exr"));
  ASSERT_TRUE(writeBytes(dir.file("cut.exr"), Bytes(good.begin(), good.end() - 40)));
  // The data window made a million pixels wide.
  Bytes huge = good;
  const char kWindow[] = "dataWindow\0box2i";
  auto at = std::search(huge.begin(), huge.end(), kWindow, kWindow + sizeof kWindow);
  ASSERT_NE(at, huge.end());
  // sizeof counts the literal's final zero byte, which also ends the type name in the file. A
  // 4-byte size follows, then xMin, yMin, xMax and yMax of 4 bytes each, so xMax lies 4 + 8 bytes
  // on. With xMin 0, 999999 gives a width of 1000000.
  const size_t xMax = static_cast<size_t>(at - huge.begin()) + sizeof kWindow + 4 + 8;
  const int32_t wide = 999999;
  std::memcpy(huge.data() + xMax, &wide, 4);
  ASSERT_TRUE(writeBytes(dir.file("huge.exr"), huge));
  Bytes deep = good;
  // Bytes 4 to 7 are the version field, low byte first; 0x08 in byte 5 is its 0x800 flag for deep
  // data.
  deep[5] |= 0x08;
  ASSERT_TRUE(writeBytes(dir.file("deep.exr"), deep));
  struct Case {
    const char* file;
    const char* reason;
  } cases[] = {
      {"gb.exr", "the OpenEXR file has 2 channels (B, G) and none is \"Y\" or \"R\"; heights are read from \"Y\", "
                 "\"R\" or a lone channel"},
      {"uint.exr", "the OpenEXR channel \"Y\" holds unsigned integers"},
      {"cut.exr", "the OpenEXR library cannot read it: "},
      {"huge.exr", "the OpenEXR image claims 1000000 x 40 samples"},
      {"deep.exr", "the OpenEXR file holds deep data"},
      {".", "cannot open: "},
  };
  for (const Case& c : cases) {
    FloatImage image;
    std::string err;
    EXPECT_EQ(statusCode(readExr(image, dir.file(c.file)), &err), -1) << c.file;
    // rfind limited to position 0 tests for a prefix, so the library's own text may follow the
    // expected reason.
    EXPECT_EQ(err.rfind(c.reason, 0), 0u) << c.file << ": " << err;
    EXPECT_TRUE(image.samples.empty());
  }
}

}  // namespace
