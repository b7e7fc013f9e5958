/*
 * Checks the 16-bit import and export of ground heights, and its agreement with the 8-bit one, on
 * generated maps and files in a temporary directory. Most tests build two or three maps from the
 * same arguments, import into one, and compare it with another that was edited by hand or left
 * alone. Others send heights out and back through each format, match refusals and warnings against
 * their text, or let installed image programs write and read the files.
 */
#include "map/vertex_rows.h"
#include "terrain/ground_heightmap16.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "image/bmp_file.h"
#include "image/gray16_image.h"
#include "image/pgm_file.h"
#include "image/png_file.h"
#include "image/png_writer.h"
#include "image/raw16_file.h"
#include "image/rgb_image.h"
#include "terrain/ground_heightmap.h"
#include "terrain/rebuild_normals.h"
#include "testing/map_generator.h"
#include "testing/other_programs.h"
#include "testing/png_files.h"
#include "testing/test_files.h"
#include "testing/test_maps.h"
#include "testing/warning_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What an import of heights `heightAt` over a width x height raster must
// make of `map`: covered vertices with that height (offsets 0 for "/gl",
// kept for "/gl16"), then every ground normal rebuilt.
template <typename HeightAt>
void applyByHand(TerrainMap& map, uint32_t width, uint32_t height, HeightAt heightAt, bool keepOffsets = true) {
  // A raster larger than the grid is cut to it, a smaller one leaves the remaining vertices as
  // they are.
  for (uint32_t y = 0; y < std::min(height, map.vertsY); ++y)
    for (uint32_t x = 0; x < std::min(width, map.vertsX); ++x) {
      TerrainVertex v = groundVertexAt(map, x, y);
      if (!keepOffsets) v.dx = v.dy = 0;
      v.height = heightAt(x, y);
      setVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, v);
    }
  // Rebuilt once, after every height is in place, since a normal depends on the heights around it.
  rebuildNormals(map);
}

// A 16-bit PGM built byte by byte, most significant byte first.
Bytes pgm16(uint32_t width, uint32_t height, uint16_t (*sample)(uint32_t, uint32_t)) {
  // The maxval 65535 is what makes each sample two bytes long.
  const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
  Bytes b(header.begin(), header.end());
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // High byte first, then the low byte kept by the narrowing cast: 0x1234 becomes 0x12, 0x34.
      // `sample` is called twice for each pixel, so it must give the same value both times.
      b.push_back(static_cast<uint8_t>(sample(x, y) >> 8));
      b.push_back(static_cast<uint8_t>(sample(x, y)));
    }
  return b;
}

// Sums beyond 65535 wrap, so both bytes vary from vertex to vertex: pattern(0, 0) is 5,
// pattern(32, 0) is 31269, and pattern(0, 3) is 90038 - 65536 = 24502.
uint16_t pattern(uint32_t x, uint32_t y) { return static_cast<uint16_t>(x * 977u + y * 30011u + 5u); }

// A map wider than 256 sectors: its gray BMP could not be read back.
TEST(Ground16, ExportThenImportKeepsEveryHeight) {
  TempDir dir;
  TerrainMap source, map, expected;
  // The source gets another number than the two maps below, so its heights differ from theirs;
  // those two share their arguments and start out equal.
  makeTestMap(source, 257, 1, 3, /*hills=*/false);
  makeTestMap(map, 257, 1, 9);
  makeTestMap(expected, 257, 1, 9);
  const std::string path = dir.file("heights.pgm");
  std::string err;
  ASSERT_EQ(statusCode(writeGround16(source, path), &err), 0);
  ASSERT_EQ(err, "");
  // 257 sectors of 32 steps give 257 * 32 + 1 = 8225 columns, one sector gives 33 rows, and each
  // vertex takes two bytes after the header.
  EXPECT_EQ(readBytes(path).size(), std::string("P5\n8225 33\n65535\n").size() + 2u * 8225 * 33);

  ASSERT_EQ(statusCode(readGround16(map, path), &err), 0) << err;
  // This loop must come before applyByHand: `expected` still holds the offsets that `map` had
  // before its import.
  for (uint32_t y = 0; y < map.vertsY; ++y)
    for (uint32_t x = 0; x < map.vertsX; ++x) {
      TerrainVertex v = groundVertexAt(map, x, y);
      ASSERT_EQ(v.height, groundVertexAt(source, x, y).height) << x << "," << y;
      ASSERT_EQ(v.dx, groundVertexAt(expected, x, y).dx) << "offsets kept";
      ASSERT_EQ(v.dy, groundVertexAt(expected, x, y).dy);
    }
  // Now `expected` gets the source heights as well, so the block comparison covers what the loop
  // above does not look at.
  applyByHand(expected, expected.vertsX, expected.vertsY,
              [&source](uint32_t x, uint32_t y) { return groundVertexAt(source, x, y).height; });
  EXPECT_TRUE(sameBlocks(map, expected)) << "normals rebuilt, water and tiles kept";
}

// 257 x 257 vertices hold the ramp 0, 1, ..., 65535 row by row, then its
// first 513 values again.
TEST(Ground16, ARampOfAllHeightsGoesInAndComesOutUnchanged) {
  TempDir dir;
  // The cast wraps: (0, 255) gives 255 * 257 = 65535 and (1, 255) gives 65536, which becomes 0.
  auto ramp = [](uint32_t x, uint32_t y) { return static_cast<uint16_t>(y * 257 + x); };
  const Bytes file = pgm16(257, 257, ramp);
  const std::string in = dir.file("ramp.pgm"), out = dir.file("out.pgm");
  ASSERT_TRUE(writeBytes(in, file));
  TerrainMap map;
  // 8 sectors a side make 8 * 32 + 1 = 257 vertices, so the picture fits the grid exactly.
  makeTestMap(map, 8, 8);
  std::string err;
  ASSERT_EQ(statusCode(readGround16(map, in), &err), 0) << err;
  EXPECT_EQ(groundVertexAt(map, 0, 0).height, 0);
  EXPECT_EQ(groundVertexAt(map, 0, 255).height, 65535);  // 255 * 257
  EXPECT_EQ(groundVertexAt(map, 1, 255).height, 0);
  for (uint32_t y = 0; y < 257; ++y)
    for (uint32_t x = 0; x < 257; ++x) ASSERT_EQ(groundVertexAt(map, x, y).height, ramp(x, y)) << x << "," << y;
  ASSERT_EQ(statusCode(writeGround16(map, out), &err), 0);
  // Comparing whole files also pins the header: the export must write the same three lines that
  // pgm16 does.
  EXPECT_TRUE(readBytes(out) == file);
}

TEST(Ground16, ImportChangesOnlyTheCoveredVertices) {
  struct Case {
    uint32_t width, height;
  };
  // Smaller than the 65 x 65 grid and across its seams, larger, one pixel,
  // one row, one column.
  for (Case c : {Case{40, 35}, Case{70, 66}, Case{1, 1}, Case{65, 1}, Case{1, 65}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    TempDir dir;
    const std::string path = dir.file("p.pgm");
    ASSERT_TRUE(writeBytes(path, pgm16(c.width, c.height, pattern)));
    // The three maps start equal: one is imported into, one is edited by hand, and one keeps the
    // state from before.
    TerrainMap map, expected, before;
    makeTestMap(map, 2, 2);
    makeTestMap(expected, 2, 2);
    makeTestMap(before, 2, 2);
    applyByHand(expected, c.width, c.height, pattern);

    std::string err;
    ASSERT_EQ(statusCode(readGround16(map, path), &err), 0) << err;
    EXPECT_TRUE(sameBlocks(map, expected));
    // Spot checks that do not lean on the comparison above.
    EXPECT_EQ(groundVertexAt(map, 0, 0).height, pattern(0, 0));
    // Only the 70 x 66 case passes this test (40 is not above 40), and it is the one that reaches
    // the far corner.
    if (c.width > 40 && c.height > 40) {
      // Grid column 32 is stored twice, as the last column of sector 0 and the first of sector 1;
      // an import that set one copy alone would tear the ground at the seam.
      EXPECT_EQ(map.sectors[1].groundLayer[0].height, pattern(32, 0)) << "seam copy";
      EXPECT_EQ(groundVertexAt(map, 64, 64).height, pattern(64, 64));
    } else {
      // The other cases end before vertex (64, 64), so it must still hold what it held.
      EXPECT_EQ(firstWord(groundVertexAt(map, 64, 64)), firstWord(groundVertexAt(before, 64, 64)));
    }
  }
}

// An 8-bit PGM gives what "/gl" gives for the same gray in a BMP.
TEST(Ground16, EightBitPgmImportsLikeTheGrayBitmap) {
  TempDir dir;
  // Wraps at 256: gray(39, 34) is 1443 + 374 = 1817, which leaves 25.
  auto gray = [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 37 + y * 11); };
  // The comment line inside the header makes the reader skip it, and the maxval of 255 makes each
  // sample a single byte.
  const std::string header = "P5\n# 8-bit\n40 35\n255\n";
  Bytes file(header.begin(), header.end());
  RgbImage bitmap;
  resizeImage(bitmap, 40, 35);
  for (uint32_t y = 0; y < 35; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      file.push_back(gray(x, y));
      // Three equal channels, so the average that the bitmap import takes is the gray level
      // itself.
      for (int c = 0; c < 3; ++c) bitmap.row(y)[3 * x + c] = gray(x, y);
    }
  const std::string pgmPath = dir.file("g.pgm"), bmpPath = dir.file("g.bmp");
  std::string err;
  ASSERT_TRUE(writeBytes(pgmPath, file));
  ASSERT_EQ(writeBmp(bitmap, bmpPath, &err), 0) << err;

  TerrainMap fromPgm, fromBmp;
  makeTestMap(fromPgm, 2, 2);
  makeTestMap(fromBmp, 2, 2);
  ASSERT_EQ(statusCode(readGround16(fromPgm, pgmPath), &err), 0) << err;
  ASSERT_EQ(importGround(fromBmp, bmpPath, &err), 0) << err;
  // The same heights; "/gl" sets the offsets to 0, "/gl16" keeps them.
  TerrainMap expected;
  makeTestMap(expected, 2, 2);
  // The largest gray, 255, gives 65280, so the product fits 16 bits.
  applyByHand(expected, 40, 35, [&](uint32_t x, uint32_t y) { return static_cast<uint16_t>(gray(x, y) * 256); });
  EXPECT_TRUE(sameBlocks(fromPgm, expected));
  // Heights alone are compared here, as the offsets of the two maps differ by design.
  for (uint32_t y = 0; y < 35; ++y)
    for (uint32_t x = 0; x < 40; ++x) ASSERT_EQ(groundVertexAt(fromBmp, x, y).height, groundVertexAt(fromPgm, x, y).height);
  // With the wrapped gray of 25 this height is 6400.
  EXPECT_EQ(groundVertexAt(fromPgm, 39, 34).height, gray(39, 34) * 256);
}

TEST(Ground16, RefusedFileLeavesTheMapAlone) {
  TempDir dir;
  // The raster starts with a zero byte, so its length is given explicitly; without it the string
  // would end there and be empty.
  const std::string text = "P5\n2 1\n0\n" + std::string("\0\1\2\3", 4);
  const Bytes zeroMaxval(text.begin(), text.end());
  ASSERT_TRUE(writeBytes(dir.file("zero.pgm"), zeroMaxval));
  RgbImage bitmap;
  resizeImage(bitmap, 2, 2);
  std::string err;
  ASSERT_EQ(writeBmp(bitmap, dir.file("a.bmp"), &err), 0) << err;

  // Both maps have the same arguments, and `before` is not touched, so it shows what a refused
  // import must leave behind.
  TerrainMap map, before;
  makeTestMap(map, 1, 2);
  makeTestMap(before, 1, 2);
  struct Case {
    std::string path;
    const char* message;
  };
  // One refusal from each stage: a header that is read and rejected, a format recognised but not
  // accepted, and a file that was not made at all.
  for (const Case& c : {Case{dir.file("zero.pgm"), "maxval is \"0\""}, Case{dir.file("a.bmp"), "a BMP file"},
                        Case{dir.file("missing.pgm"), "cannot open"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(statusCode(readGround16(map, c.path), &err), -1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(sameBlocks(map, before));
  }
}

TEST(Ground16, ExportFailureIsReportedOnlyInErr) {
  TempDir dir;
  TerrainMap map;
  makeTestMap(map, 1, 1);
  std::string err;
  // The name passes the format check, so the failure comes from creating a file in a directory
  // that does not exist.
  EXPECT_EQ(statusCode(writeGround16(map, dir.file("no/such/dir.pgm")), &err), -1);
  EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
}

// A PGM as ImageMagick writes it, where ImageMagick is installed: what it
// writes imports exactly, and what we write it reads as 16-bit.
TEST(Ground16, ImageMagickPgmRoundTrips) {
  if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  TempDir dir;
  const std::string made = dir.file("gradient.pgm"), back = dir.file("back.pgm");
  // A non-zero exit of the shell command fails the test here rather than later on a file that is
  // absent.
  ASSERT_EQ(std::system(("convert -size 40x30 gradient:black-white -depth 16 " + made).c_str()), 0);
  TerrainMap map;
  // A grid of 65 x 33 vertices, larger than the 40 x 30 picture, so every pixel lands on a vertex.
  makeTestMap(map, 2, 1);
  std::string err;
  ASSERT_EQ(statusCode(readGround16(map, made), &err), 0) << err;
  Gray16Image image;
  ASSERT_TRUE(readPgm(image, made).ok());
  ASSERT_EQ(image.width, 40u);
  // The gradient runs from black at the top to white at the bottom.
  EXPECT_EQ(image.samples.front(), 0);
  // The full 65535 at the end shows that white is not stopped at an 8-bit level such as 255 * 256
  // = 65280.
  EXPECT_EQ(image.samples.back(), 65535);
  for (uint32_t y = 0; y < 30; ++y)
    for (uint32_t x = 0; x < 40; ++x)
      ASSERT_EQ(+groundVertexAt(map, x, y).height, image.samples[y * 40 + x]) << x << "," << y;
  statusCode(writeGround16(map, back), &err);
  ASSERT_EQ(err, "");
  // The shell compares width, height and bit depth as ImageMagick reports them; the whole grid of
  // 65 x 33 is exported, not just the 40 x 30 that was imported.
  const std::string probe = "test \"$(convert " + back + " -format '%w %h %z' info:)\" = '65 33 16'";
  EXPECT_EQ(std::system(probe.c_str()), 0);
}

// The heights of a map wider than 256 sectors, with independent random
// values in both bytes, through each format and back.
TEST(Ground16, ExportThenImportKeepsEveryHeightInEveryFormat) {
  TerrainMap source;
  makeTestMap(source, 257, 1, 3, /*hills=*/false);
  // `start` holds the bytes the file must begin with; an empty list passes for any file, which
  // suits RAW16, as it has no header.
  struct Case {
    const char* name;
    Bytes start;
    uint64_t size;  // 0: any
  };
  // The mixed letter case checks that names are matched without regard to it, and the last name
  // has no extension, which gives PGM. RAW16 is nothing but samples, so its size is exact: 2 *
  // 8225 * 33 = 542850 bytes.
  const Case cases[] = {
      {"h.pgm", {'P', '5'}, 0},
      {"h.PNG", {0x89, 'P', 'N', 'G'}, 0},
      {"h.r16", {}, 2 * 8225 * 33},
      {"h.Raw", {}, 2 * 8225 * 33},
      {"heights", {'P', '5'}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file(c.name);
    std::string err;
    Warnings warning;
    ASSERT_EQ(statusCode(writeGround16(source, path), &err), 0);
    ASSERT_EQ(err, "");
    const Bytes file = readBytes(path);
    EXPECT_TRUE(std::equal(c.start.begin(), c.start.end(), file.begin()));
    if (c.size != 0) {
      EXPECT_EQ(file.size(), c.size);
      // The shift binds tighter than the bitwise or, so the second byte is the high one: 0x34,
      // 0x12 reads as 0x1234.
      EXPECT_EQ(file[0] | file[1] << 8, groundVertexAt(source, 0, 0).height) << "little-endian, row 0 first";
    }
    TerrainMap map;
    makeTestMap(map, 257, 1, 9);
    ASSERT_EQ(statusCode(readGround16(map, path, &warning), &err), 0) << err;
    // The picture has the size of the grid and 16-bit samples, so neither the size nor the terrace
    // warning applies.
    EXPECT_EQ(warningText(warning), "");
    for (uint32_t y = 0; y < map.vertsY; ++y)
      for (uint32_t x = 0; x < map.vertsX; ++x)
        ASSERT_EQ(groundVertexAt(map, x, y).height, groundVertexAt(source, x, y).height) << x << "," << y;
  }
}

// 257 x 257 vertices hold every height 0 to 65535 once, then the first 513
// again; through PNG both ways.
TEST(Ground16, ARampOfAllHeightsGoesThroughPng) {
  TempDir dir;
  Gray16Image ramp;
  ramp.width = ramp.height = 257;
  // The cast wraps at 65536, so the last 513 of the 66049 samples repeat 0 to 512.
  for (uint32_t i = 0; i < 257 * 257; ++i) ramp.samples.push_back(static_cast<uint16_t>(i));
  const std::string in = dir.file("ramp.png"), out = dir.file("out.png");
  std::string err;
  ASSERT_TRUE(writePng(ramp, in).ok());
  TerrainMap map;
  makeTestMap(map, 8, 8);
  ASSERT_EQ(statusCode(readGround16(map, in), &err), 0) << err;
  for (uint32_t y = 0; y < 257; ++y)
    for (uint32_t x = 0; x < 257; ++x) ASSERT_EQ(groundVertexAt(map, x, y).height, ramp.samples[y * 257 + x]);
  ASSERT_EQ(statusCode(writeGround16(map, out), &err), 0);
  ASSERT_EQ(err, "");
  Gray16Image back;
  // The samples are compared and not the bytes, since two PNG files may compress the same picture
  // differently.
  ASSERT_TRUE(readPng(back, out).ok());
  EXPECT_TRUE(back.samples == ramp.samples);
}

// "/gl16" goes by what a file holds, except for a RAW16 name, which
// decides whatever the bytes spell.
TEST(Ground16, TheContentTellsTheFormat) {
  TempDir dir;
  Gray16Image image;
  // 65 x 65 is exactly the grid of the 2 x 2 sector map below; a RAW16 file of another size would
  // be refused.
  image.width = image.height = 65;
  // The last sample is 4224 * 13 + 7 = 54919, so nothing wraps and all samples differ.
  for (uint32_t i = 0; i < 65 * 65; ++i) image.samples.push_back(static_cast<uint16_t>(i * 13 + 7));
  std::string err;
  // The names mislead on purpose: a PNG is called .pgm and a PGM has an extension that no format
  // claims.
  ASSERT_TRUE(writePng(image, dir.file("png.pgm")).ok());
  ASSERT_TRUE(writePgm(image, dir.file("pgm.dat")).ok());
  ASSERT_TRUE(writeRaw16(image, dir.file("raw.R16")).ok());
  for (const char* name : {"png.pgm", "pgm.dat", "raw.R16"}) {
    SCOPED_TRACE(name);
    TerrainMap map;
    makeTestMap(map, 2, 2);
    ASSERT_EQ(statusCode(readGround16(map, dir.file(name)), &err), 0) << err;
    // The last and the second sample catch a wrong row length as well as swapped bytes: sample 1
    // is 20, which would become 5120.
    EXPECT_EQ(groundVertexAt(map, 64, 64).height, image.samples.back());
    EXPECT_EQ(groundVertexAt(map, 1, 0).height, image.samples[1]);
  }
}

// "/el16" goes by the name: its four extensions, PGM without one, and a
// refusal naming the four for any other.
TEST(Ground16, TheNameTellsTheExportFormat) {
  // An extension in a directory name does not count (x.png/b), nor does a name that is only a
  // leading dot and letters (.png); of several extensions the last decides (h.png.bak). For the
  // refused names the format column is not looked at.
  struct Case { const char* name; int status; HeightFormat format; } cases[] = {
      {"a/b.png", 0, HeightFormat::kPng},   {"b.RAW", 0, HeightFormat::kRaw16}, {"b.r16", 0, HeightFormat::kRaw16},
      {"b.Pgm", 0, HeightFormat::kPgm},     {"x.png/b", 0, HeightFormat::kPgm}, {".png", 0, HeightFormat::kPgm},
      {"/dev/stdout", 0, HeightFormat::kPgm}, {"out.tif", -1, HeightFormat::kPgm}, {"h.png.bak", -1, HeightFormat::kPgm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<HeightFormat> format = heightFormatForName(c.name);
    EXPECT_EQ(format.ok() ? 0 : -1, c.status);
    if (format.ok()) {
      EXPECT_EQ(format.value(), c.format);
    } else {
      const std::string& err = format.failure().reason;
      EXPECT_NE(err.find("it writes .pgm .png .r16 .raw (PGM for a name without an extension"), std::string::npos)
          << err;
    }
  }
}

// What "/gl16" refuses, each leaving the map as it was.
TEST(Ground16, RefusalsLeaveTheMapAlone) {
  TempDir dir;
  // A valid 3 x 2 picture of 16-bit gray (colour type 0), from which the damaged files below are
  // made.
  const Bytes gray = libpngFile(PngRecipe{3, 2, 16, 0, false, {1, 2, 3, 4, 5, 6}, {}});
  Bytes badCrc = gray;
  // IHDR's CRC starts after the signature (8 bytes), the chunk's length and type (4 + 4) and its
  // data (13), at byte 29.
  badCrc[29] ^= 1;  // inside the CRC of IHDR
  // 2 * 65 * 65 = 8450 bytes, the exact size for the map below; the short and long cases miss it
  // by one byte each.
  const Bytes raw(2 * 65 * 65, 0x11);
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  // Cutting 13 bytes takes the whole IEND chunk (12 bytes) and one byte of the chunk before it.
  // heights.dat has the right size for RAW16, but without a RAW16 name that is not enough to
  // accept it.
  const Case cases[] = {
      {"rgb.png", libpngFile(PngRecipe{1, 1, 8, 2, false, {1, 2, 3}, {}}), "heights must be grayscale"},
      {"palette.png", libpngFile(PngRecipe{1, 1, 8, 3, false, {0}, {1, 2, 3}}), "heights must be grayscale"},
      {"crc.png", badCrc, "libpng refuses it: IHDR: CRC error"},
      {"cut.png", Bytes(gray.begin(), gray.end() - 13), "the file ends before the PNG does (truncated)"},
      {"short.r16", Bytes(raw.begin(), raw.end() - 1),
       "file is 8449 bytes, but a RAW16 heightmap of the 65 x 65 vertex grid is exactly 8450 bytes"},
      {"long.raw", Bytes(raw.size() + 1, 0x11), "file is 8451 bytes, but a RAW16 heightmap of the 65 x 65"},
      {"zero.pgm", Bytes{'P', '5', ' ', '1', ' ', '1', ' ', '0', ' ', 0}, "maxval is \"0\", outside the 1 to 65535"},
      {"big.pgm", Bytes{'P', '2', ' ', '1', ' ', '1', ' ', '6', '5', '5', '3', '6', ' ', '1'},
       "maxval is \"65536\", outside the 1 to 65535"},
      {"heights.dat", Bytes(raw.size(), 0),
       "the file starts with bytes 0x00 0x00 0x00 0x00, and its name does not end in .r16 or .raw; \"/gl16\" reads "
       "PNG (by its signature), PGM (magic \"P5\" or \"P2\") and RAW16"},
      {"g.bmp", Bytes{'B', 'M', 0, 0}, "the file is a BMP file (\"/gl\" reads those)"},
      {"empty.png", Bytes{}, "the file is empty"},
  };
  TerrainMap map, before;
  makeTestMap(map, 2, 2);
  makeTestMap(before, 2, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeBytes(dir.file(c.name), c.file));
    std::string err;
    Warnings warning;
    EXPECT_EQ(statusCode(readGround16(map, dir.file(c.name), &warning), &err), -1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // The reason goes to `err` alone; a refused import must leave no warning beside it.
    EXPECT_EQ(warningText(warning), "");
    EXPECT_TRUE(sameBlocks(map, before));
  }
}

// An image of another size than the vertex grid sets what it covers and
// says so, for every import of a picture.
TEST(Ground16, ASizeOtherThanTheGridGivesAWarning) {
  TempDir dir;
  struct Case {
    uint32_t width, height;
    const char* warning;
  };
  // An empty text stands for no warning at all. The other sizes are smaller both ways, larger both
  // ways, and wider but shorter, so each wording of the warning is seen.
  const Case cases[] = {
      {65, 65, ""},
      {40, 35,
       "the image is 40 x 35 pixels, the map's vertex grid 65 x 65: only vertex columns 0 to 39 of rows 0 to 34 "
       "taken from it"},
      {70, 66, "the image is 70 x 66 pixels, the map's vertex grid 65 x 65: every vertex taken from it, its pixels "
               "beyond the grid ignored"},
      {70, 3, "only vertex columns 0 to 64 of rows 0 to 2 taken from it, its pixels beyond the grid ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const std::string pgmPath = dir.file("p.pgm"), bmpPath = dir.file("p.bmp");
    ASSERT_TRUE(writeBytes(pgmPath, pgm16(c.width, c.height, pattern)));
    RgbImage bitmap;
    // Its pixels are not set here, as only the size matters; the 65 x 65 case expects no warning,
    // so they must count as gray.
    resizeImage(bitmap, c.width, c.height);
    std::string err;
    ASSERT_EQ(writeBmp(bitmap, bmpPath, &err), 0) << err;
    TerrainMap map;
    makeTestMap(map, 2, 2);
    Warnings warning;
    ASSERT_EQ(statusCode(readGround16(map, pgmPath, &warning), &err), 0) << err;
    EXPECT_NE(warningText(warning).find(c.warning), std::string::npos) << warningText(warning);
    // Needed beside the search above, which finds an empty text in any warning: this line is what
    // proves the 65 x 65 case silent.
    EXPECT_EQ(warning.empty(), c.warning[0] == '\0') << warningText(warning);
    // Cleared so that the bitmap import is judged by its own warnings, not by those the PGM left.
    warning = Warnings{};
    ASSERT_EQ(importGround(map, bmpPath, &err, &warning), 0) << err;
    EXPECT_NE(warningText(warning).find(c.warning), std::string::npos) << warningText(warning);
    EXPECT_EQ(warning.empty(), c.warning[0] == '\0') << warningText(warning);
  }
  // A bitmap of no rows sets nothing.
  RgbImage none;
  resizeImage(none, 65, 0);
  std::string err;
  Warnings warning;
  ASSERT_EQ(writeBmp(none, dir.file("none.bmp"), &err), 0) << err;
  TerrainMap map;
  makeTestMap(map, 2, 2);
  // A picture without rows is no failure: the import returns 0 and the warning alone tells that
  // nothing was set.
  ASSERT_EQ(importGround(map, dir.file("none.bmp"), &err, &warning), 0) << err;
  EXPECT_EQ(warningText(warning), "the image is 65 x 0 pixels, the map's vertex grid 65 x 65: no vertex was taken from it");
}

// The heights of `map` as the samples of a vertsX x vertsY picture.
std::vector<uint16_t> heightsOf(const TerrainMap& map) {
  // Row by row from the top, the order of Gray16Image's samples, so that the two vectors can be
  // compared directly.
  std::vector<uint16_t> h;
  for (uint32_t y = 0; y < map.vertsY; ++y)
    for (uint32_t x = 0; x < map.vertsX; ++x) h.push_back(groundVertexAt(map, x, y).height);
  return h;
}

// A 16-bit PNG another program writes imports exactly (compared with the
// samples of the PGM it was made from), and the program reads our PNG back
// with the same samples (compared through a PGM it writes of it).
struct OtherProgram {
  const char* name;
  // A function and not a value, so that the program is looked for when its test runs rather than
  // when the table is built.
  bool (*available)();
  // Commands with %IN and %OUT: a 16-bit PNG from a 16-bit PGM, and back.
  const char* pgmToPng;
  const char* pngToPgm;
};

// The options force 16-bit gray, which a program might otherwise reduce. Pillow's entries are only
// the script and its arguments, since the interpreter is added by filled; its assertion makes the
// command fail if the picture was not opened in an integer mode.
const OtherProgram kOtherPrograms[] = {
    {"ImageMagick", haveImageMagick,
     "convert %IN -define png:bit-depth=16 -define png:color-type=0 PNG:%OUT", "convert %IN -depth 16 PGM:%OUT"},
    {"GDAL", haveGdal, "gdal_translate -q -of PNG -ot UInt16 %IN %OUT",
     "gdal_translate -q -of PNM -ot UInt16 %IN %OUT"},
    {"Pillow", [] { return !pillowPython().empty(); },
     "'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], \"PNG\")' %IN %OUT",
     "'import sys; from PIL import Image; im = Image.open(sys.argv[1]); assert im.mode.startswith(\"I\"), im.mode; "
     "w, h = im.size; open(sys.argv[2], \"wb\").write(b\"P5 %d %d 65535 \" % (w, h) + "
     "b\"\".join(v.to_bytes(2, \"big\") for v in im.getdata()))' %IN %OUT"},
};

// Puts the two paths, quoted for the shell, in place of the first %IN and %OUT. Both must be
// present: a failed find gives npos, and replace then throws.
std::string filled(const OtherProgram& program, std::string command, const std::string& in,
                   const std::string& out) {
  command.replace(command.find("%IN"), 3, "'" + in + "'");
  command.replace(command.find("%OUT"), 4, "'" + out + "'");
  if (std::string(program.name) == "Pillow") command = pillowPython() + " -c " + command;
  return command;
}

// gtest names the parameter in its messages by this, not by its bytes.
void PrintTo(const OtherProgram& program, std::ostream* out) { *out << program.name; }

// Holds no state of its own; it only gives the test below its parameter, one entry of the table
// for each run.
class OtherProgramPng : public testing::TestWithParam<OtherProgram> {};

TEST_P(OtherProgramPng, ImportsExactlyAndReadsOursBack) {
  const OtherProgram& program = GetParam();
  if (!program.available()) GTEST_SKIP() << program.name << " is not installed";
  TempDir dir;
  // Their PNG: made from a PGM of ours whose samples use both bytes.
  TerrainMap source;
  // This map and the one imported into get different numbers, so equal heights at the end can only
  // come from the file.
  makeTestMap(source, 2, 1, 5, /*hills=*/false);
  std::string err;
  ASSERT_EQ(statusCode(writeGround16(source, dir.file("ours.pgm")), &err), 0);
  ASSERT_EQ(err, "");
  const std::string theirs = dir.file("theirs.png");
  ASSERT_EQ(std::system(filled(program, program.pgmToPng, dir.file("ours.pgm"), theirs).c_str()), 0);
  // Their file is decoded by libpng directly, apart from the import under test, to be sure that it
  // really holds 16 bits; an 8-bit file would have lost the low bytes before the import began.
  DecodedPng decoded;
  ASSERT_TRUE(decodeWithLibpng(readBytes(theirs), &decoded));
  EXPECT_EQ(decoded.depth, 16);
  TerrainMap map;
  makeTestMap(map, 2, 1, 6);
  Warnings warning;
  ASSERT_EQ(statusCode(readGround16(map, theirs, &warning), &err), 0) << err;
  EXPECT_EQ(warningText(warning), "");
  EXPECT_TRUE(heightsOf(map) == heightsOf(source));

  // Our PNG, read by them and written back as a PGM.
  ASSERT_EQ(statusCode(writeGround16(source, dir.file("ours.png")), &err), 0);
  ASSERT_EQ(err, "");
  const std::string back = dir.file("back.pgm");
  ASSERT_EQ(std::system(filled(program, program.pngToPgm, dir.file("ours.png"), back).c_str()), 0);
  Gray16Image image;
  ASSERT_TRUE(readPgm(image, back).ok());
  // The samples alone would not tell a picture of another shape with the same values in the same
  // order.
  EXPECT_EQ(image.width, source.vertsX);
  EXPECT_TRUE(image.samples == heightsOf(source));
}

// gtest builds each test's name from the program's name, so a new entry of the table needs a
// unique one made of letters and digits, without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Ground16, OtherProgramPng, testing::ValuesIn(kOtherPrograms),
                         [](const testing::TestParamInfo<OtherProgram>& info) { return std::string(info.param.name); });

}  // namespace
