/*
 * Checks the OpenEXR reader against files made by the library itself, and the writer by reading
 * its output back through the library. The samples follow a formula, so a misplaced row, column or
 * channel shows up as a wrong value. Damaged files are made by changing bytes of good ones, and
 * the tests compare the reason given as well as the failure. Further cases cover a chunk that
 * unpacks to too few bytes and a tile too large for the rows wanted.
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

#include <zlib.h>

#include <cmath>
#include <cstring>

#include "testing/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Neither side is a multiple of 16: 70 = 4 * 16 + 6 and 40 = 2 * 16 + 8, so the files have
// narrower tiles at the right edge, shorter ones at the bottom and a short last chunk.
constexpr int kWidth = 70, kHeight = 40;

// Exact in half as in float; NaN at (3, 2).
float sample(int x, int y) { return x == 3 && y == 2 ? NAN : static_cast<float>(x + 2 * y) * 0.5f - 7.0f; }

// One channel to be written: the type it is stored as and how its values differ from those of the
// others.
struct ChannelSpec {
  const char* name;
  Imf::PixelType type;
  float offset;  // added to sample(): tells the channels apart
};

// Writes a file through the OpenEXR library, its data window starting at
// (x0, y0).
void writeWithLibrary(const std::string& path, const std::vector<ChannelSpec>& channels, bool tiled,
                      Imf::Compression compression, int x0 = 0, int y0 = 0) {
  // Both corners belong to the window, hence the - 1.
  Imath::Box2i window(Imath::V2i(x0, y0), Imath::V2i(x0 + kWidth - 1, y0 + kHeight - 1));
  Imf::Header header(window, window);
  header.compression() = compression;
  // Samples are kept in all three types for each channel, though one is used. The vectors must
  // live until the file is written, because the frame buffer holds pointers into them.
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
    // Taken once the vectors are full, since push_back may move their contents.
    char* base = channels[c].type == Imf::FLOAT ? reinterpret_cast<char*>(floats[c].data())
                 : channels[c].type == Imf::HALF ? reinterpret_cast<char*>(halves[c].data())
                                                 : reinterpret_cast<char*>(uints[c].data());
    const size_t size = channels[c].type == Imf::HALF ? 2 : 4;
    // The library finds a pixel at base + x * stride + y * row stride in the file's coordinates,
    // so the base is shifted until the window's corner falls on element 0. For (10, -5) the shift
    // is 10 - 5 * 70 = -340 samples, which moves the base 340 samples forward.
    base -= (static_cast<ptrdiff_t>(x0) + static_cast<ptrdiff_t>(y0) * kWidth) * static_cast<ptrdiff_t>(size);
    frame.insert(channels[c].name, Imf::Slice(channels[c].type, base, size, size * kWidth));
  }
  if (tiled) {
    header.setTileDescription(Imf::TileDescription(16, 16, Imf::ONE_LEVEL));
    Imf::TiledOutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    // The ranges include their last tile: columns 0 to 4 and rows 0 to 2, 15 tiles in all.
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

// Reads each file whole and cropped, and compares every kept sample with the formula.
TEST_P(LibraryExr, ReadsTheHeightChannel) {
  const LibraryCase& c = GetParam();
  TempDir dir;
  // A window away from (0, 0) shows whether rows and columns are counted from its corner; a
  // negative top also tests the sign.
  writeWithLibrary(dir.file("in.exr"), c.channels, c.tiled, c.compression, 10, -5);
  // The crop ends one past a boundary both ways: 33 columns are two tiles and one column, 17 rows
  // are one row of tiles and one line.
  for (FloatCrop crop : {FloatCrop{}, FloatCrop{33, 17}}) {
    FloatImage image;
    std::string err;
    ASSERT_TRUE(readExr(image, dir.file("in.exr"), crop).ok());
    // A crop leaves the size of the full picture in width and height; what was kept stands in
    // keptWidth and keptHeight.
    ASSERT_EQ(image.width, static_cast<uint32_t>(kWidth));
    ASSERT_EQ(image.height, static_cast<uint32_t>(kHeight));
    ASSERT_EQ(image.samples.size(), uint64_t{image.keptWidth} * image.keptHeight);
    ASSERT_EQ(image.keptWidth, std::min<uint32_t>(kWidth, crop.columns));
    for (uint32_t y = 0; y < image.keptHeight; ++y)
      for (uint32_t x = 0; x < image.keptWidth; ++x) {
        const float want = sample(static_cast<int>(x), static_cast<int>(y)) + c.offset;
        const float got = image.samples[y * image.keptWidth + x];
        // NaN is unequal to itself, so it is tested apart. The others can be compared exactly:
        // they are multiples of 0.5 between -7 and 70.5, which half, float and PXR24 all hold
        // without rounding.
        ASSERT_TRUE(std::isnan(want) ? std::isnan(got) : got == want) << c.name << " " << x << ", " << y << ": " << got;
      }
  }
}

// Between them the cases cover tiles and scan lines, half and float, and the choice of "Y", "R" or
// a lone channel. Offsets differ within a file, so reading the wrong channel fails on the values.
const LibraryCase kLibraryCases[] = {
    {"FloatYScanLines", {{"Y", Imf::FLOAT, 0}}, false, Imf::ZIP_COMPRESSION, 0},
    {"HalfYTiles", {{"Y", Imf::HALF, 0}}, true, Imf::PIZ_COMPRESSION, 0},
    {"HalfRgbTakesR", {{"G", Imf::HALF, 1}, {"R", Imf::HALF, 0}, {"B", Imf::HALF, 2}}, false, Imf::RLE_COMPRESSION, 0},
    {"YBesideR", {{"R", Imf::FLOAT, 3}, {"Y", Imf::FLOAT, 0}}, true, Imf::NO_COMPRESSION, 0},
    {"LoneChannel", {{"height", Imf::FLOAT, 4}}, false, Imf::PXR24_COMPRESSION, 4},
};

// The name becomes part of the test's name, so it may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Exr, LibraryExr, ::testing::ValuesIn(kLibraryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Exr, WritesOneFloatChannelTheLibraryReads) {
  TempDir dir;
  FloatImage image;
  startFloatImage(image, kWidth, kHeight, FloatCrop{});
  // The factor gives values that need more digits than a half has, such as -6.5 * 1000.125 =
  // -6500.8125, so storing them as half would be noticed.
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
  // Compared as bytes, which also covers the NaN sample that == would report as different.
  EXPECT_EQ(std::memcmp(back.data(), image.samples.data(), back.size() * 4), 0);
}

TEST(Exr, Refusals) {
  TempDir dir;
  writeWithLibrary(dir.file("gb.exr"), {{"G", Imf::HALF, 0}, {"B", Imf::HALF, 0}}, false, Imf::ZIP_COMPRESSION);
  writeWithLibrary(dir.file("uint.exr"), {{"Y", Imf::UINT, 0}}, false, Imf::ZIP_COMPRESSION);
  writeWithLibrary(dir.file("good.exr"), {{"Y", Imf::FLOAT, 0}}, false, Imf::ZIP_COMPRESSION);
  Bytes good = readBytes(dir.file("good.exr"));
  // The missing 40 bytes come off the last chunk, which holds rows 32 to 39, so the reason must
  // name chunk 2.
  ASSERT_TRUE(writeBytes(dir.file("cut.exr"), Bytes(good.begin(), good.end() - 40)));
  // The data window made a million pixels wide.
  Bytes huge = good;
  // The array includes the closing zero, so the search matches both the name and the type with
  // their terminators, 17 bytes in all.
  const char kWindow[] = "dataWindow\0box2i";
  auto at = std::search(huge.begin(), huge.end(), kWindow, kWindow + sizeof kWindow);
  ASSERT_NE(at, huge.end());
  // Past the 17 bytes come the 4-byte size and then xMin and yMin, 8 bytes, before xMax.
  const size_t xMax = static_cast<size_t>(at - huge.begin()) + sizeof kWindow + 4 + 8;
  // With xMin at 0, this makes the window 999999 + 1 = 1000000 wide.
  const int32_t wide = 999999;
  std::memcpy(huge.data() + xMax, &wide, 4);
  ASSERT_TRUE(writeBytes(dir.file("huge.exr"), huge));
  Bytes deep = good;
  // Byte 5 is the second byte of the little-endian version word, so 0x08 there is the flag 0x800.
  deep[5] |= 0x08;
  ASSERT_TRUE(writeBytes(dir.file("deep.exr"), deep));
  struct Case {
    const char* file;
    const char* reason;
  } cases[] = {
      {"gb.exr", "the OpenEXR file has 2 channels (B, G) and none is \"Y\" or \"R\"; heights are read from \"Y\", "
                 "\"R\" or a lone channel"},
      {"uint.exr", "the OpenEXR channel \"Y\" holds unsigned integers"},
      {"cut.exr", "the OpenEXR file does not give the pixels of rows 32 to 39 (chunk 2): "},
      {"huge.exr", "the OpenEXR image claims 1000000 x 40 samples"},
      {"deep.exr", "the OpenEXR file holds deep data"},
      {".", "cannot open: "},
  };
  for (const Case& c : cases) {
    FloatImage image;
    std::string err;
    EXPECT_EQ(statusCode(readExr(image, dir.file(c.file)), &err), -1) << c.file;
    // The reason has to begin with the expected text; what follows, such as the library's own
    // message, is left open.
    EXPECT_EQ(err.rfind(c.reason, 0), 0u) << c.file << ": " << err;
    EXPECT_TRUE(image.samples.empty());
  }
}

// A valid 212 x 7 float file in one ZIP chunk whose data is replaced by
// a zlib stream of only `bytes` bytes: the library would leave the rest of
// its buffer as memory held it.
Bytes shortChunkExr(const std::string& path, uLong bytes) {
  // 212 * 7 samples of 4 bytes are 5936 bytes, and 7 rows fit in one ZIP chunk of 16.
  constexpr int kW = 212, kH = 7;
  std::vector<float> pixels(kW * kH);
  for (int i = 0; i < kW * kH; ++i) pixels[i] = static_cast<float>(i) * 0.25f;
  {
    Imf::Header header(kW, kH);
    header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
    header.compression() = Imf::ZIP_COMPRESSION;
    Imf::OutputFile file(path.c_str(), header);
    Imf::FrameBuffer frame;
    frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pixels.data()), 4, 4 * kW));
    file.setFrameBuffer(frame);
    file.writePixels(kH);
  }
  // The block above has closed the file, so the chunk offsets are already written.
  Bytes file = readBytes(path);
  // The header's attributes (name, type, size, value) end with an empty
  // name; the one chunk's offset follows.
  size_t at = 8;
  // Steps over name, type, size and value of each attribute until `at` stands on the empty name.
  while (at < file.size() && file[at] != 0) {
    at += std::strlen(reinterpret_cast<const char*>(file.data() + at)) + 1;
    at += std::strlen(reinterpret_cast<const char*>(file.data() + at)) + 1;
    int32_t size = 0;
    std::memcpy(&size, file.data() + at, 4);
    at += 4 + static_cast<size_t>(size);
  }
  uint64_t chunk = 0;
  std::memcpy(&chunk, file.data() + at + 1, 8);
  // The empty name takes one byte and the table's single offset eight, so the chunk begins at at +
  // 9.
  EXPECT_EQ(chunk, at + 9);
  Bytes raw(bytes, 7);
  uLongf packedSize = compressBound(bytes);
  Bytes packed(packedSize);
  EXPECT_EQ(compress(packed.data(), &packedSize, raw.data(), bytes), Z_OK);
  file.resize(chunk + 8);  // the chunk's line number and size stay, its data goes
  const auto size32 = static_cast<int32_t>(packedSize);
  // The chunk's line number takes its first 4 bytes and the packed size the next 4, which must
  // match the new stream.
  std::memcpy(file.data() + chunk + 4, &size32, 4);
  file.insert(file.end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packedSize));
  return file;
}

// A chunk that decodes short is refused, naming it, and no sample it did
// not give is ever read: two reads agree, cropped or not.
TEST(Exr, AChunkThatDecodesShortIsRefused) {
  TempDir dir;
  // 100 bytes fall far short of the 5936 a full chunk gives; 5932 lack just one float.
  for (uLong bytes : {uLong{100}, uLong{5932}}) {
    SCOPED_TRACE(bytes);
    ASSERT_TRUE(writeBytes(dir.file("short.exr"), shortChunkExr(dir.file("made.exr"), bytes)));
    std::string first;
    // The same crop is read twice on purpose: a reason or result that depended on leftover memory
    // could differ between the two.
    for (FloatCrop crop : {FloatCrop{}, FloatCrop{129, 3}, FloatCrop{129, 3}}) {
      FloatImage image;
      std::string err;
      EXPECT_EQ(statusCode(readExr(image, dir.file("short.exr"), crop), &err), -1);
      EXPECT_EQ(err.rfind("the OpenEXR file does not give the pixels of rows 0 to 6 (chunk 0): ", 0), 0u) << err;
      EXPECT_TRUE(image.samples.empty());
      if (first.empty()) first = err;
      EXPECT_EQ(err, first);
    }
  }
  // The file as made reads whole.
  FloatImage image;
  ASSERT_TRUE(readExr(image, dir.file("made.exr")).ok());
  ASSERT_EQ(image.samples.size(), 212u * 7u);
  // The last sample, number 212 * 7 - 1 = 1483, shows that the file was read to its end.
  EXPECT_EQ(image.samples[1483], 1483 * 0.25f);
}

// A chunk decoded whole that alone outweighs the rows an import uses is
// refused before it is decoded: one 4096 x 4352 float tile (71 MB) for
// 97 rows.
TEST(Exr, ATileHeavierThanTheRowsUsedIsRefused) {
  TempDir dir;
  constexpr int kW = 4096, kH = 4352;
  {
    Imf::Header header(kW, kH);
    header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
    header.compression() = Imf::ZIP_COMPRESSION;
    // One tile spans the whole picture, so any row needs all of its 4096 * 4352 * 4 = 71303168
    // bytes decoded.
    header.setTileDescription(Imf::TileDescription(kW, kH, Imf::ONE_LEVEL));
    Imf::TiledOutputFile file(dir.file("heavy.exr").c_str(), header);
    // Every row from the one row: a row stride of 0.
    std::vector<float> row(kW, 0.0f);
    Imf::FrameBuffer frame;
    frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(row.data()), 4, 0));
    file.setFrameBuffer(frame);
    file.writeTile(0, 0);
  }
  FloatImage image;
  std::string err;
  EXPECT_EQ(statusCode(readExr(image, dir.file("heavy.exr"), FloatCrop{129, 97}), &err), -1);
  // The floor of 64 MiB plus 97 rows at the file's full width, not the 129 columns kept: 67108864
  // + 1589248 = 68698112 bytes, less than the tile takes.
  const uint64_t limit = (uint64_t{64} << 20) + 97 * 4 * uint64_t{kW};
  EXPECT_EQ(err, "the OpenEXR file's tiles are decoded whole, and the tile at row 0, column 0 (tile 0, 0) takes " +
                     std::to_string(4 * kW * kH) + " bytes, more than the " + std::to_string(limit) +
                     " bytes its 97 rows that are used allow; save it in scan lines or in smaller tiles");
  EXPECT_TRUE(image.samples.empty());
}

}  // namespace
