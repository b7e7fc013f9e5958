/*
 * Exercises the PGM reader and writer through real files, comparing pixels, file bytes and failure
 * messages. Helpers glue header text to raw bytes and build samples from a position-dependent
 * pattern; the fixture stores the result on disk, and a test then reads it back or writes an image
 * and inspects what landed there. Many tests are tables of cases run in a loop under SCOPED_TRACE,
 * so a new case is usually one new row. Refusals are matched by a fragment of their message. The
 * reads also cover a FIFO, where a second thread has to feed the reader.
 */
#include "image/pgm_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A file: header text, then raw bytes.
Bytes pgm(const std::string& header, const Bytes& raster = {}) {
  // A header given as a string literal stops at its first NUL byte, so zero bytes have to come in
  // through `raster`, as the BMP case does with its 60 zeros.
  Bytes b(header.begin(), header.end());
  b.insert(b.end(), raster.begin(), raster.end());
  return b;
}

// Samples as netpbm stores them, most significant byte first.
Bytes bigEndian(const std::vector<uint16_t>& samples) {
  // 0x1234 becomes 0x12, 0x34. This is written independently of the code under test, so an error
  // in byte order there cannot cancel itself out here.
  Bytes b;
  for (uint16_t s : samples) {
    b.push_back(static_cast<uint8_t>(s >> 8));
    b.push_back(static_cast<uint8_t>(s & 0xFF));
  }
  return b;
}

// Distinct high and low bytes across a picture, so that a swapped byte order,
// a transposed picture or a row off by one all show.
uint16_t pattern(uint32_t x, uint32_t y) { return static_cast<uint16_t>(x * 1597u + y * 40503u + 11u); }

// Fills row by row from the top, so pixel (x, y) sits at index y * width + x, the order the tests
// expect of `Gray16Image::samples`. pattern(1, 0) is 1608 (0x0648) and pattern(0, 1) is 40514
// (0x9E42); larger sums keep just their low 16 bits.
std::vector<uint16_t> patternSamples(uint32_t width, uint32_t height) {
  std::vector<uint16_t> s;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) s.push_back(pattern(x, y));
  return s;
}

// GoogleTest builds a fresh fixture object for each test, so file names need to be distinct only
// within one test, and the loops reuse a name on purpose.
class PgmFileTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }

  std::string writeFile(const std::string& name, const Bytes& bytes) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. A failed write is therefore recorded, and the path is still
    // handed back.
    EXPECT_TRUE(writeBytes(path(name), bytes));
    return path(name);
  }

  // An image that a refused read must empty.
  static Gray16Image stale() {
    // Size and samples agree (2 x 1, two values), so this is a plausible earlier picture. Any of
    // it that survives a refused read is visible in the checks.
    Gray16Image image;
    image.width = 2;
    image.height = 1;
    image.samples = {7, 8};
    return image;
  }

  TempDir dir_;
};

TEST_F(PgmFileTest, ReadsTheTypicalHeaderWithACommentTopRowFirst) {
  std::vector<uint16_t> samples = patternSamples(40, 30);
  // The pattern gives 11 at the top left; this value has two different non-zero bytes there, and
  // reading them swapped would give 0x3412.
  samples[0] = 0x1234;
  Bytes file = pgm("P5\n# written by hand\n40 30\n65535\n", bigEndian(samples));
  Gray16Image image;
  std::string err;
  ASSERT_TRUE(readPgm(image, writeFile("ramp.pgm", file)).ok());
  EXPECT_EQ(image.width, 40u);
  EXPECT_EQ(image.height, 30u);
  EXPECT_EQ(image.samples, samples);
}

// The samples 0x0A20 and 0x2341 begin with bytes that read as "\n", " " and
// "#": only the single white-space byte after the maxval may be skipped.
TEST_F(PgmFileTest, AcceptsEveryHeaderLayoutNetpbmAllows) {
  const Bytes raster = {0x0A, 0x20, 0x23, 0x41};
  struct Case {
    const char* header;
    Bytes trailer;
  };
  const Case cases[] = {
      {"P5 2 1 65535 ", {}},
      {"P5\t2\t1\t65535\t", {}},
      {"P5\r\n2 1\r\n65535\n", {}},
      {"P5\n2 1\n65535\r", {}},                             // any one white-space byte ends the header
      {"P5#c\n2#c\n1#c\n65535\n", {}},                      // comments right after tokens
      {"P5\n# one\n#\n  2   1\n# two\r65535\n", {}},        // comment lines, one ended by CR
      {"P5\v2\f1 65535\n", {}},
      {"P5\n002 0001\n065535\n", {}},                       // leading zeros
      {"P5\n2 1\n65535\n", {'P', '5', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 9}},  // a second image
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.header)));
    Bytes file = pgm(c.header, raster);
    file.insert(file.end(), c.trailer.begin(), c.trailer.end());
    // The stale image is already 2 x 1, the size every case here announces, so it is the sample
    // comparison that proves the old contents were replaced.
    Gray16Image image = stale();
    std::string err;
    ASSERT_TRUE(readPgm(image, writeFile("h.pgm", file)).ok());
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(image.samples, (std::vector<uint16_t>{0x0A20, 0x2341}));
  }
}

TEST_F(PgmFileTest, EightBitSamplesBecomeTheHighByte) {
  Gray16Image image;
  std::string err;
  // With maxval 255 a byte moves up by eight bits: 0x7F gives 0x7F00, and 0xFF gives 0xFF00, not
  // 65535.
  ASSERT_TRUE(readPgm(image, writeFile("small.pgm", pgm("P5\n3 2\n255\n", {0, 1, 0x0A, 0x7F, 0xFE, 0xFF}))).ok());
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(image.samples, (std::vector<uint16_t>{0, 0x100, 0x0A00, 0x7F00, 0xFE00, 0xFF00}));

  // Large enough that the widening runs over most of its buffer.
  Bytes raster;
  std::vector<uint16_t> expected;
  for (uint32_t i = 0; i < 257 * 31; ++i) {
    // i / 257 is the row number. It makes a sample differ by 8 from the one above it (1800 modulo
    // 256), so a shift by a whole row shows. At i = 257 the byte is 8 and the height 0x0800.
    raster.push_back(static_cast<uint8_t>(i * 7 + i / 257));
    expected.push_back(static_cast<uint16_t>(raster.back() << 8));
  }
  ASSERT_TRUE(readPgm(image, writeFile("big.pgm", pgm("P5 257 31 255\n", raster))).ok());
  EXPECT_EQ(image.samples, expected);
}

// Every maxval from 1 to 65535 is allowed; the samples become heights by
// the one scaling rule, the same in binary and in plain files.
TEST_F(PgmFileTest, EveryMaxvalScalesByTheOneRule) {
  struct Case {
    uint32_t maxval;
    std::vector<uint32_t> values;
    std::vector<uint16_t> heights;
  };
  // Heights are value * 65535 / maxval rounded to the nearest, halves upward: 7 of 15 gives 30583.
  // Maxval 255 is the exception, multiplying by 256, so its row ends at 65280 while its neighbours
  // end at 65535.
  const Case cases[] = {
      {1, {0, 1}, {0, 65535}},
      {2, {0, 1, 2}, {0, 32768, 65535}},  // 32767.5 rounds up
      {3, {1, 2, 3}, {21845, 43690, 65535}},
      {15, {1, 7, 15}, {4369, 30583, 65535}},
      {100, {1, 50, 99}, {655, 32768, 64880}},  // 655.35, 32767.5, 64879.65
      {255, {1, 128, 255}, {256, 32768, 65280}},  // the high byte, as "/gl" gives
      {256, {1, 255, 256}, {256, 65279, 65535}},  // 255.996..., 65279.00...
      {1023, {1, 512, 1023}, {64, 32800, 65535}},  // 64.06, 32799.6
      {4095, {4094, 4095}, {65519, 65535}},
      {65534, {1, 32767, 65534}, {1, 32768, 65535}},
      {65535, {0, 1, 40000, 65535}, {0, 1, 40000, 65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxval);
    const std::string size = std::to_string(c.values.size()) + " 1 " + std::to_string(c.maxval) + "\n";
    Bytes binary = pgm("P5 " + size), plain = pgm("P2 # plain\n" + size);
    for (uint32_t v : c.values) {
      // From maxval 256 on a binary sample takes two bytes even when its value would fit in one:
      // 255 under maxval 256 is stored as 0x00 0xFF.
      if (c.maxval > 255) binary.push_back(static_cast<uint8_t>(v >> 8));
      binary.push_back(static_cast<uint8_t>(v));
      // The leading space and the line end after the comment are what separate the samples.
      // Nothing follows the last one, so this also covers a plain file that ends directly after a
      // digit.
      const std::string text = " # a comment between samples\n  " + std::to_string(v);
      plain.insert(plain.end(), text.begin(), text.end());
    }
    for (const Bytes& file : {binary, plain}) {
      Gray16Image image;
      std::string err;
      ASSERT_TRUE(readPgm(image, writeFile("m.pgm", file)).ok());
      EXPECT_EQ(image.width, c.values.size());
      EXPECT_EQ(image.samples, c.heights);
    }
  }
}

// A plain PGM larger than one read step, from a file and through a pipe.
TEST_F(PgmFileTest, ReadsALargePlainPgm) {
  const std::vector<uint16_t> samples = patternSamples(700, 600);
  std::string text = "P2\n700 600\n65535\n";
  // Column 699 ends its line with a line feed, every other sample is followed by one space.
  for (size_t i = 0; i < samples.size(); ++i) text += std::to_string(samples[i]) + (i % 700 == 699 ? "\n" : " ");
  Gray16Image image;
  std::string err;
  ASSERT_TRUE(readPgm(image, writeFile("big.pgm", pgm(text))).ok());
  EXPECT_EQ(image.width, 700u);
  EXPECT_EQ(image.height, 600u);
  EXPECT_TRUE(image.samples == samples);
}

TEST_F(PgmFileTest, RefusalsNameTheFieldAndWhatItHeld) {
  // Exactly the raster of a 2 x 1 picture with two-byte samples, so in the cases that break one
  // header field the length of the data is not a second reason to refuse.
  const Bytes two16 = {1, 2, 3, 4};
  std::string longComment = "P5\n#" + std::string(70000, 'x') + "\n2 1\n65535\n";
  struct Case {
    Bytes file;
    const char* message;
  };
  // Each message is a fragment that must occur in the full text. Two neighbouring plain cases
  // reach different checks: three one-digit samples need at least 5 bytes with their separators,
  // and "1 2\n" offers 4, so the file size alone refuses it; "1  2   \n" has 8 bytes, and the
  // shortage shows only when the samples are counted.
  const Case cases[] = {
      {{}, "file is 0 bytes long, too short for the PGM magic \"P5\""},
      {pgm("P"), "file is 1 byte long"},
      {pgm("P3\n2 1\n65535\n", two16), "magic is \"P3\" (a plain-text PPM, in colour"},
      {pgm("P6\n2 1\n65535\n", two16), "magic is \"P6\" (a binary PPM, in colour"},
      {pgm("BM", Bytes(60, 0)), "(a BMP file, not a PGM)"},
      {pgm("\x89PNG\r\n"), "magic is bytes 0x89 'P' (not a PGM file)"},
      {pgm("P5x 2 1 65535\n", two16), "magic \"P5\" is followed by 'x'"},
      {pgm("P5"), "file ends before the width"},
      {pgm("P5\n \n"), "file ends before the width"},
      {pgm("P5\n# only a comment"), "file ends inside a comment before the width"},
      {pgm("P5\n-2 1\n65535\n", two16), "width is \"-2\", not a decimal number"},
      {pgm("P5\n+2 1\n65535\n", two16), "width is \"+2\", not a decimal number"},
      {pgm("P5\n2x1\n65535\n", two16), "width is \"2x1\", not a decimal number"},
      {pgm("P5\n0 1\n65535\n", two16), "width is \"0\"; a PGM has at least one column"},
      {pgm("P5\n2147483648 1\n65535\n", two16), "width is \"2147483648\", more than the 2147483647 accepted"},
      {pgm("P5\n123456789012345678901234567890 1\n65535\n", two16), "width is \"123456789012345678901234...\", more"},
      {pgm("P5\n2"), "file ends before the height"},
      {pgm("P5\n2 0\n65535\n", two16), "height is \"0\"; a PGM has at least one row"},
      {pgm("P5\n2 1.0\n65535\n", two16), "height is \"1.0\", not a decimal number"},
      {pgm("P5\n2 4294967297\n65535\n", two16), "height is \"4294967297\", more than"},  // 1 in 32 bits
      {pgm("P5\n2 1\n"), "file ends before the maxval"},
      {pgm("P5\n2 1\n0\n", two16), "maxval is \"0\", outside the 1 to 65535 that netpbm allows"},
      {pgm("P5\n2 1\n65536\n", two16), "maxval is \"65536\", outside the 1 to 65535"},
      {pgm("P5\n2 1\n4294967551\n", two16), "maxval is \"4294967551\", outside"},  // 255 in 32 bits
      {pgm("P5\n2 1\n1023\n", {0x03, 0xFF, 0x04, 0x00}), "sample 1 (column 1, row 0) is 1024, above the maxval 1023"},
      {pgm("P5\n2 1\n1\n", {1, 2}), "sample 1 (column 1, row 0) is 2, above the maxval 1"},
      {pgm("P5\n2 1\n256\n", {1}), "but 2 x 1 samples of 2 bytes after the 11-byte header need 15"},
      {pgm("P2\n2 1\n0\n1 1"), "maxval is \"0\", outside the 1 to 65535"},
      {pgm("P2\n2 1\n65536\n1 1"), "maxval is \"65536\", outside the 1 to 65535"},
      {pgm("P2x 2 1 255 1 1"), "magic \"P2\" is followed by 'x'"},
      {pgm("P2\n3 1\n255\n1 2\n"), "file is 15 bytes, too short for 3 x 1 plain samples"},
      {pgm("P2\n3 1\n255\n1  2   \n"), "file ends after 2 of the 3 x 1 plain samples"},
      {pgm("P2\n3 1\n255\n1 2 # 3\n   "), "file ends after 2 of the 3 x 1 plain samples"},
      {pgm("P2\n2 2\n255\n1 2 -3 4\n"), "sample 2 (column 0, row 1) is \"-3\", not a decimal number"},
      {pgm("P2\n2 1\n255\n1 0x10\n"), "sample 1 (column 1, row 0) is \"0x10\", not a decimal"},
      {pgm("P2\n2 1\n100\n100 101\n"), "sample 1 (column 1, row 0) is 101, above the maxval 100"},
      {pgm("P2\n2 1\n65535\n1 99999999999999999999\n"), "is \"99999999999999999999\" (20 digits), above the maxval 65535"},
      {pgm("P5\n2 1\n25a\n", two16), "maxval is \"25a\", not a decimal number"},
      {pgm("P5\n2 1\n65535"), "file ends after the maxval"},
      {pgm("P5\n2 1\n65535#c\n", two16), "maxval is followed by '#'"},
      {pgm(longComment, two16), "header, comments included, is longer than the 65536 bytes accepted"},
      // "P5\n2 1\n65535\n" is 13 bytes, "P5\n2 1\n255\n" 11.
      {pgm("P5\n2 1\n65535\n", {1, 2, 3}),
       "file is 16 bytes, but 2 x 1 samples of 2 bytes after the 13-byte header need 17; the file is truncated"},
      {pgm("P5\n2 1\n255\n", {1}), "file is 12 bytes, but 2 x 1 samples of 1 byte after the 11-byte header need 13"},
      {pgm("P5\n2 2\n65535\n", two16), "need 21"},
      // 31 header bytes + 2 * (2^31 - 1)^2: refused before anything is allocated.
      {pgm("P5\n2147483647 2147483647\n65535\n", two16), "need 9223372028264841249"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Gray16Image image = stale();
    std::string err;
    // `statusCode` yields -1 for a failure and puts its message into `err`.
    EXPECT_EQ(statusCode(readPgm(image, writeFile("bad.pgm", c.file)), &err), -1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_TRUE(image.samples.empty());
  }
}

TEST_F(PgmFileTest, UnopenablePathsLeaveTheImageAlone) {
  // A missing file and a directory: the second path exists, yet it must be refused with the same
  // "cannot open". Since opening fails, the old samples have to survive, unlike in the refusals
  // above, which come after a successful open.
  for (const std::string& p : {path("missing.pgm"), dir_.path()}) {
    Gray16Image image = stale();
    std::string err;
    EXPECT_EQ(statusCode(readPgm(image, p), &err), -1);
    EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
    EXPECT_EQ(image.samples, (std::vector<uint16_t>{7, 8}));
  }
}

// A pipe has no size to check beforehand: what arrives is compared instead.
TEST_F(PgmFileTest, ReadsFromAPipe) {
  struct Case {
    Bytes file;
    int result;
    const char* message;
  };
  // More than one read step of 16 MiB, so the buffer grows while it reads.
  const std::vector<uint16_t> samples = patternSamples(2900, 2900);
  // The second case announces 7,200,000,000 bytes of samples, beyond 32 bits, after a 21-byte
  // header, and sends 3; hence 24 bytes arrived and 7200000021 needed.
  const Case cases[] = {
      {pgm("P5\n2900 2900\n65535\n", bigEndian(samples)), 0, ""},
      {pgm("P5\n60000 60000\n65535\n", {1, 2, 3}),
       -1, "input ended after 24 bytes, but 60000 x 60000 samples of 2 bytes after the 21-byte header need 7200000021"},
  };
  for (const Case& c : cases) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, and the reverse, so both ends on
    // one thread would hang. The thread's close at the end is what lets the reader see the end of
    // the input.
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      // A write may take fewer bytes than offered, so the loop carries on from where the last one
      // stopped.
      for (size_t at = 0; at < c.file.size();) {
        const ssize_t n = ::write(fd, c.file.data() + at, c.file.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    Gray16Image image;
    std::string err;
    // Until the join below, use EXPECT and not ASSERT: an early return would destroy a joinable
    // thread, which ends the program, and the thread still refers to `c` and `fifo`.
    EXPECT_EQ(statusCode(readPgm(image, fifo), &err), c.result) << err;
    writer.join();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    if (c.result == 0) {
      EXPECT_TRUE(image.samples == samples);
    }
    // The next case creates the same name again, and mkfifo fails when it already exists.
    fs::remove(fifo);
  }
}

TEST_F(PgmFileTest, WritesTheTypicalHeaderAndBigEndianSamples) {
  Gray16Image image;
  image.width = 2;
  image.height = 2;
  // The last two values are each other's byte-swapped form, and the whole file is compared, so a
  // wrong order or a stray byte at the end fails.
  image.samples = {0x0102, 0xA0B0, 0x00FF, 0xFF00};
  std::string p = path("two.pgm"), err;
  ASSERT_TRUE(writePgm(image, p).ok());
  EXPECT_EQ(readBytes(p), pgm("P5\n2 2\n65535\n", {0x01, 0x02, 0xA0, 0xB0, 0x00, 0xFF, 0xFF, 0x00}));
}

TEST_F(PgmFileTest, WriteThenReadGivesTheImageBack) {
  // 1.1 million samples span three write chunks, the last one partly filled;
  // a single row and a single column are the thin extremes.
  for (auto [w, h] : {std::pair{1100u, 1000u}, std::pair{1u, 1u}, std::pair{8225u, 1u}, std::pair{1u, 700u}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Gray16Image image;
    image.width = w;
    image.height = h;
    image.samples = patternSamples(w, h);
    // Each round overwrites the same file. The 1 x 1 picture (15 bytes) follows one of 2,200,019,
    // so the exact size below also shows that nothing of the longer file remains.
    std::string p = path("rt.pgm"), err;
    ASSERT_TRUE(writePgm(image, p).ok());
    const std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n65535\n";
    // Widening `w` first makes the whole product 64-bit.
    EXPECT_EQ(fs::file_size(p), header.size() + 2 * uint64_t{w} * h);
    Gray16Image back;
    ASSERT_TRUE(readPgm(back, p).ok());
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_TRUE(back.samples == image.samples);
  }
}

TEST_F(PgmFileTest, RefusedAndFailedWritesLeaveTheOldFile) {
  const Bytes old = {'o', 'l', 'd'};
  const std::string p = writeFile("keep.pgm", old);
  struct Case {
    uint32_t width, height;
    size_t samples;
    const char* message;
  };
  // The last case has an oversized width and no samples at all, and expects the message about the
  // side: that limit must be checked before the samples are counted.
  const Case cases[] = {
      {0, 3, 0, "the image is 0 x 3; a PGM needs at least one column and one row"},
      {3, 0, 0, "the image is 3 x 0"},
      {3, 2, 5, "the image holds 5 samples, fewer than its 3 x 2 pixels need"},
      {2147483648u, 1, 0, "more than the 2147483647 per side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Gray16Image image;
    image.width = c.width;
    image.height = c.height;
    image.samples.assign(c.samples, 1);
    std::string err;
    EXPECT_EQ(statusCode(writePgm(image, p), &err), -1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Checked after every refusal, so a case that damaged the file is the one reported.
    EXPECT_EQ(readBytes(p), old);
  }
  Gray16Image image;
  image.width = 1;
  image.height = 1;
  image.samples = {5};
  std::string err;
  // The image is valid this time, so the refusal can come only from the path, whose parent
  // directory does not exist.
  EXPECT_EQ(statusCode(writePgm(image, path("no/such/dir.pgm")), &err), -1);
  EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
}

}  // namespace
