// Files made to cost what a map never needs, and imports from whatever a
// name stands for. Each run is the built binary in a child process, so
// that its peak memory can be measured by itself (wait4's rusage) and a
// pipe, a FIFO or an inherited descriptor is its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "map/map_files.h"
#include "testing/map_generator.h"
#include "testing/test_maps.h"
#include "testing/test_files.h"
#include "testing/tool_run.h"
#include "testing/zero_bombs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// What every run may cost beyond the map and the rows it keeps: the
// allowance, plus what the program costs doing nothing (its code, libpng,
// the threads' stacks). Sanitizers keep shadow memory and quarantines.
constexpr long kAllowanceKiB = (64 + 32) * 1024 * (kSanitized ? 4 : 1);

using RunResult = ToolRunResult;

// Where the run's input comes from besides its named files.
struct Feed {
  enum Kind { kNone, kStdin, kFd3, kFifo } kind = kNone;
  Bytes bytes;
  std::string fifo;  // for kFifo
};

// Writes `bytes` to `fd` and closes it; a reader that stops early (a
// refusal) ends the write with EPIPE, which is not a failure here.
void writeAll(int fd, const Bytes& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  ::close(fd);
}

RunResult runBinary(const std::vector<std::string>& args, const TempDir& dir, const Feed& feed = {}) {
  ToolRunOptions options;
  options.timeout = std::chrono::seconds(60);
  int pipeFds[2] = {-1, -1};
  if (feed.kind == Feed::kStdin || feed.kind == Feed::kFd3) {
    if (::pipe(pipeFds) != 0) ADD_FAILURE() << "no pipe";
    options.input = pipeFds[0];
    options.inputTarget = feed.kind == Feed::kStdin ? STDIN_FILENO : 3;
    options.closeInChild = pipeFds[1];
  }
  std::thread writer;
  options.during = [&](pid_t) {
    if (pipeFds[0] >= 0) {
      ::close(pipeFds[0]);
      writer = std::thread(writeAll, pipeFds[1], std::cref(feed.bytes));
    } else if (feed.kind == Feed::kFifo) {
      writer = std::thread([&feed] {
        const int fd = ::open(feed.fifo.c_str(), O_WRONLY);
        if (fd >= 0) writeAll(fd, feed.bytes);
      });
    }
  };
  RunResult run = runTool(SECTORMAP_BINARY, args, dir.path(), options);
  if (!run.trouble.empty()) ADD_FAILURE() << run.trouble;
  // A FIFO the run never opened would keep the writer waiting.
  if (feed.kind == Feed::kFifo) {
    const int unblock = ::open(feed.fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (writer.joinable()) writer.join();
    if (unblock >= 0) ::close(unblock);
  }
  if (writer.joinable()) writer.join();
  return run;
}

// PNG pieces made by hand: a chunk with its CRC, and IDAT data that
// deflates `rows` rows of `rowBytes` zero bytes (filter byte included)
// without ever holding them.
void chunk(Bytes& out, const char* type, const Bytes& data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
  const size_t crcFrom = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + crcFrom, static_cast<uInt>(out.size() - crcFrom));
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
}

Bytes ihdr(uint32_t width, uint32_t height, int depth, int colorType, bool interlaced) {
  Bytes d;
  for (uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(v >> s));
  d.push_back(static_cast<uint8_t>(depth));
  d.push_back(static_cast<uint8_t>(colorType));
  d.push_back(0);
  d.push_back(0);
  d.push_back(interlaced ? 1 : 0);
  return d;
}

// The lengths of the rows (filter byte included) of a 1-channel picture,
// pass by pass when interlaced.
std::vector<uint64_t> rowLengths(uint64_t width, uint64_t height, int depth, bool interlaced) {
  std::vector<uint64_t> rows;
  auto add = [&](uint64_t w, uint64_t h) {
    if (w == 0) return;
    for (uint64_t y = 0; y < h; ++y) rows.push_back((w * static_cast<uint64_t>(depth) + 7) / 8 + 1);
  };
  if (!interlaced) {
    add(width, height);
    return rows;
  }
  static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (const auto& p : kPass) {
    const uint64_t w = width > static_cast<uint64_t>(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0;
    const uint64_t h = height > static_cast<uint64_t>(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0;
    add(w, h);
  }
  return rows;
}

Bytes zeroRows(const std::vector<uint64_t>& lengths) {
  z_stream z{};
  deflateInit(&z, 9);
  uint64_t longest = 1;
  for (uint64_t n : lengths) longest = std::max(longest, n);
  Bytes in(longest, 0), out, buffer(1 << 16);
  for (size_t r = 0; r <= lengths.size(); ++r) {
    const bool last = r == lengths.size();
    z.next_in = in.data();
    z.avail_in = last ? 0 : static_cast<uInt>(lengths[r]);
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

Bytes png(uint32_t width, uint32_t height, int depth, int colorType, bool interlaced, const Bytes& idat) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(out, "IHDR", ihdr(width, height, depth, colorType, interlaced));
  chunk(out, "IDAT", idat);
  chunk(out, "IEND", {});
  return out;
}

// A 24-bit BMP of `width` x `height` whose pixels start at `offset`, the
// file made `size` bytes long (sparse beyond what is written) when larger.
void writeBmp(const std::string& path, uint32_t width, uint32_t height, uint32_t offset, uint8_t gray,
              uint64_t size = 0) {
  const uint64_t stride = (uint64_t{width} * 3 + 3) / 4 * 4;
  Bytes head(54, 0);
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) head[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  head[0] = 'B';
  head[1] = 'M';
  le32(10, offset);
  le32(14, 40);
  le32(18, width);
  le32(22, height);
  head[26] = 1;
  head[28] = 24;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), 54);
  if (height > 0 && width > 0 && height <= INT32_MAX) {
    Bytes rows(stride * height, gray);
    // An offset inside the headers gets its rows after them all the same.
    const off_t at = std::max<off_t>(offset, 54);
    ASSERT_EQ(::pwrite(fd, rows.data(), rows.size(), at), static_cast<ssize_t>(rows.size()));
  }
  if (size > 0) {
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  }
  ::close(fd);
}

class HostileInput : public ::testing::Test {
 protected:
  // A run that refuses its input closes the pipe the test still writes to.
  void TearDown() override { std::signal(SIGPIPE, oldPipe_); }

  void SetUp() override {
    oldPipe_ = std::signal(SIGPIPE, SIG_IGN);
    mapPath = saveGeneratedMap(2, 2, dir.file("in"), "m");
  }

  TempDir dir;
  std::string mapPath;

 private:
  void (*oldPipe_)(int) = SIG_DFL;
};

// Each file: what the run ends with and what it says, within the
// allowance whatever the file claims. The grid is 65 x 65.
TEST_F(HostileInput, EachFileEndsAsItShouldWithinTheAllowance) {
  const uint64_t kSparse = uint64_t{4} << 30;
  Bytes smallPng = png(65, 65, 16, 0, false, zeroRows(rowLengths(65, 65, 16, false)));
  // A PNG whose header claims 138 GB of samples, with 100 bytes of image
  // data and 8 MB after IEND that a size check must not count.
  Bytes padded = png(1154280, 60000, 1, 0, false, Bytes(100, 0x78));
  padded.resize(padded.size() + (8u << 20), 0);
  Bytes paddedInterlaced = png(1154280, 60000, 1, 0, true, Bytes(100, 0x78));
  paddedInterlaced.resize(paddedInterlaced.size() + (2u << 20), 0);
  // Real bombs: small files that inflate to hundreds of megabytes.
  const Bytes bomb1 = png(30000, 30000, 1, 0, false, zeroRows(rowLengths(30000, 30000, 1, false)));
  const Bytes bomb16 = png(8000, 8000, 16, 0, false, zeroRows(rowLengths(8000, 8000, 16, false)));
  const Bytes bombInterlaced = png(20000, 20000, 1, 0, true, zeroRows(rowLengths(20000, 20000, 1, true)));
  ASSERT_TRUE(writeBytes(dir.file("padded.png"), padded));
  ASSERT_TRUE(writeBytes(dir.file("padded-i.png"), paddedInterlaced));
  ASSERT_TRUE(writeBytes(dir.file("bomb1.png"), bomb1));
  ASSERT_TRUE(writeBytes(dir.file("bomb16.png"), bomb16));
  ASSERT_TRUE(writeBytes(dir.file("bomb-i.png"), bombInterlaced));
  ASSERT_TRUE(writeBytes(dir.file("tail.png"), smallPng));
  ASSERT_EQ(::truncate(dir.file("tail.png").c_str(), static_cast<off_t>(kSparse)), 0);
  writeBmp(dir.file("far.bmp"), 65, 65, 0xFFFFFF00u, 0x40);
  writeBmp(dir.file("tail.bmp"), 65, 65, 54, 0x40, kSparse);
  writeBmp(dir.file("inside.bmp"), 65, 65, 0, 0x40);
  writeBmp(dir.file("topdown0.bmp"), 0, static_cast<uint32_t>(-65), 54, 0);
  writeBmp(dir.file("rows0.bmp"), 65, 0, 54, 0);
  // RAW16 samples that spell a PGM header, and the PNG signature.
  Bytes rawPgm(2 * 65 * 65, 0);
  const char spell[] = "P5 1 1 255\n";
  std::memcpy(rawPgm.data(), spell, sizeof spell - 1);
  Bytes rawPng(2 * 65 * 65, 0);
  std::memcpy(rawPng.data(), smallPng.data(), 8);
  ASSERT_TRUE(writeBytes(dir.file("pgm.r16"), rawPgm));
  ASSERT_TRUE(writeBytes(dir.file("png.raw"), rawPng));
  const std::string tailPgm = "P5\n1 1\n255\n\x01" + std::string(5000, 'x');
  ASSERT_TRUE(writeBytes(dir.file("tail.pgm"), Bytes(tailPgm.begin(), tailPgm.end())));
  const std::string tailPlain = "P2\n1 1\n255\n1\n\nP2\n1 1\n255\n2\n";
  ASSERT_TRUE(writeBytes(dir.file("tail2.pgm"), Bytes(tailPlain.begin(), tailPlain.end())));
  std::string blankTail = "P2\n65 65\n255\n";
  for (int i = 0; i < 65 * 65; ++i) blankTail += "7 ";
  blankTail += "\n\n";
  ASSERT_TRUE(writeBytes(dir.file("blank.pgm"), Bytes(blankTail.begin(), blankTail.end())));
  const std::string nines = "P2\n1 1\n255\n" + std::string(100000, '9') + "\n";
  ASSERT_TRUE(writeBytes(dir.file("nines.pgm"), Bytes(nines.begin(), nines.end())));

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // in standard error; "" for none at all
  };
  const Case cases[] = {
      {{"/gl16", dir.file("padded.png")}, 3,
       "the PNG says it is 1154280 x 60000 pixels, rows of 144285 bytes each, more than its 100 bytes of image data "
       "(IDAT) can hold"},
      {{"/gl16", dir.file("padded-i.png")}, 3, "more than its 100 bytes of image data (IDAT) can hold"},
      {{"/gl16", dir.file("bomb1.png")}, 0, "the image is 30000 x 30000 pixels, the map's vertex grid 65 x 65"},
      {{"/gl16", dir.file("bomb16.png")}, 0, "the image is 8000 x 8000 pixels"},
      {{"/gl16", dir.file("bomb-i.png")}, 0, "the image is 20000 x 20000 pixels"},
      {{"/resample", "cubic", "/gl16", dir.file("bomb1.png")}, 3,
       "the picture is 30000 x 30000 pixels (900000000 samples, 3600000000 bytes to resample), more than "
       "resampling takes for a target of 65 x 65 vertices: at most 64 times its samples (270400)"},
      {{"/gl16", dir.file("tail.png")}, 0, ""},
      {{"/gl", dir.file("far.bmp")}, 0, ""},
      {{"/gw", dir.file("tail.bmp"), "1", "0"}, 0, "no pure-blue pixel"},  // gray pixels only
      {{"/gl", dir.file("inside.bmp")}, 3, "pixel data offset is 0, inside the 54 bytes of the BMP headers"},
      {{"/gl", dir.file("topdown0.bmp")}, 3,
       "height is -65, a top-down bitmap; only bottom-up bitmaps (positive height) are accepted"},
      {{"/gl", dir.file("rows0.bmp")}, 0, "the image is 65 x 0 pixels"},
      {{"/gl16", dir.file("pgm.r16")}, 0, ""},
      {{"/gl16", dir.file("png.raw")}, 0, ""},
      {{"/gl16", dir.file("tail.pgm")}, 0,
       "5000 bytes follow the raster (another image, or a width or height smaller than meant); they are ignored"},
      {{"/gl16", dir.file("tail2.pgm")}, 0, "15 bytes follow the raster"},
      {{"/gl16", dir.file("blank.pgm")}, 0, "the image holds 8-bit samples"},  // white space at the end is no data
      {{"/gl16", dir.file("nines.pgm")}, 3,
       "sample 0 (column 0, row 0) is \"999999999999999999999999...\" (100000 digits), above the maxval 255"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {mapPath, "/strict"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back());
    const RunResult run = runBinary(args, dir);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.message[0] == '\0') {
      EXPECT_EQ(withoutLinesHolding(run.err, kWaterLevelWarning), "");
    } else {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.err.find("out of memory"), std::string::npos) << run.err;
    EXPECT_LE(run.maxRssKiB, kAllowanceKiB) << "peak memory of the run";
    RecordProperty("maxRssKiB " + c.args.back(), std::to_string(run.maxRssKiB));
  }
}

// Bombs into a 129 x 97 map: gigabytes of zeros in one TIFF strip, in one
// TIFF tile, in a 16-bit PNG, each a few megabytes. What is decoded and
// held is what the map takes, at the baseline allowance; an interlaced
// PNG, whole before any row is, is refused.
TEST_F(HostileInput, BombsCostWhatTheMapTakes) {
  MapGeneratorOptions options;
  options.sectorsX = 4;
  options.sectorsY = 3;
  const std::string small = saveGeneratedMap(options, dir.file("small"), "s");
  ASSERT_TRUE(writeZeroTiff(dir.file("strip.tif"), 30000, 30000, false));
  ASSERT_TRUE(writeZeroTiff(dir.file("tile.tif"), 30000, 30000, true));
  ASSERT_TRUE(writeBytes(dir.file("wide16.png"), zeroPng(100000, 100000, 16)));
  ASSERT_TRUE(writeBytes(dir.file("wide16-i.png"), zeroPng(100000, 100000, 16, true)));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"/glw", dir.file("strip.tif")}, 0, "the image is 30000 x 30000 pixels, the map's vertex grid 129 x 97"},
      {{"/glw", dir.file("tile.tif")}, 0, "the image is 30000 x 30000 pixels, the map's vertex grid 129 x 97"},
      {{"/gl16", dir.file("wide16.png")}, 0, "the image is 100000 x 100000 pixels, the map's vertex grid 129 x 97"},
      {{"/gl16", dir.file("wide16-i.png")}, 3,
       "the PNG is interlaced: its 97 rows that are used are whole only once all 100000 rows are decoded "
       "(20000000000 bytes), more than 64 times theirs; save it without interlacing"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {small, "/strict"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back());
    const RunResult run = runBinary(args, dir);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_LE(run.maxRssKiB, kAllowanceKiB) << "peak memory of the run";
    RecordProperty("maxRssKiB " + c.args.back(), std::to_string(run.maxRssKiB));
  }
}

// From a pipe nothing can be measured ahead: a PNG that claims more rows
// than its data holds ends when the data does, holding one row at a time.
TEST_F(HostileInput, APaddedPngOnAPipeEndsWhenItsDataDoes) {
  Feed feed;
  feed.kind = Feed::kStdin;
  feed.bytes = png(1154280, 60000, 1, 0, false, zeroRows(std::vector<uint64_t>(3, 144286)));
  feed.bytes.resize(feed.bytes.size() + (8u << 20), 0);
  const RunResult run = runBinary({mapPath, "/strict", "/gl16", "/dev/stdin"}, dir, feed);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("sectormap: /gl16 /dev/stdin: libpng refuses it: Not enough image data"), std::string::npos)
      << run.err;
  EXPECT_LE(run.maxRssKiB, kAllowanceKiB);
}

// A header whose tables hold 4 M values: "/info" holds them as read.
TEST_F(HostileInput, InfoHoldsTheTablesAsRead) {
  MapGeneratorOptions options;
  options.sectorsX = 1;
  options.sectorsY = 1;
  options.valueCount = 4u << 20;
  const RunResult run = runBinary({saveGeneratedMap(options, dir.file("big"), "b"), "/info", dir.file("b.json")}, dir);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_LE(run.maxRssKiB, kAllowanceKiB + 16 * 1024) << "the map's 16 MB of values and the allowance";
  RecordProperty("maxRssKiB", std::to_string(run.maxRssKiB));
}

// Every format from a pipe on standard input, from a FIFO and from an
// inherited descriptor (what a shell's process substitution gives), into
// a map of other heights: the export afterwards is the exported file. A
// RAW16 file has no magic number; its name says what it is, here a link
// named .r16 to the pipe.
TEST_F(HostileInput, EveryImportWorksFromPipesFifosAndDescriptors) {
  MapGeneratorOptions options;
  options.sectorsX = 2;
  options.sectorsY = 2;
  options.seed = 7;  // not the fixture's map
  const std::string otherPath = saveGeneratedMap(options, dir.file("other"), "o");
  RunResult made = runBinary({otherPath, "/el16", dir.file("h.png"), "/el16", dir.file("h.pgm"), "/el16",
                        dir.file("h.r16"), "/el", dir.file("h.bmp"), "/ew", dir.file("w.bmp"), "-1", "/elw",
                        dir.file("h.pfm"), "/elw", dir.file("h.r32")},
                       dir);
  ASSERT_EQ(made.status, 0) << made.err;
  // A plain-text PGM of the same heights.
  std::string plain = "P2\n65 65\n65535\n";
  {
    const Bytes binary = readBytes(dir.file("h.pgm"));
    const size_t header = std::string("P5\n65 65\n65535\n").size();
    for (size_t i = header; i + 1 < binary.size(); i += 2) plain += std::to_string(binary[i] << 8 | binary[i + 1]) + "\n";
  }
  ASSERT_TRUE(writeBytes(dir.file("h2.pgm"), Bytes(plain.begin(), plain.end())));

  struct Format {
    const char* name;
    const char* import;  // the switch
    std::string file;
    const char* exporter;
    std::string expected;  // what the export after the import must equal
    const char* raw;       // the extension that says raw samples, or null
  };
  const Format formats[] = {
      {"png", "/gl16", dir.file("h.png"), "/el16", dir.file("h.pgm"), nullptr},
      {"pgm", "/gl16", dir.file("h.pgm"), "/el16", dir.file("h.pgm"), nullptr},
      {"plain pgm", "/gl16", dir.file("h2.pgm"), "/el16", dir.file("h.pgm"), nullptr},
      {"raw16", "/gl16", dir.file("h.r16"), "/el16", dir.file("h.pgm"), ".r16"},
      {"bmp", "/gl", dir.file("h.bmp"), "/el", dir.file("h.bmp"), nullptr},
      {"pfm", "/glw", dir.file("h.pfm"), "/el16", dir.file("h.pgm"), nullptr},
      {"r32", "/glw", dir.file("h.r32"), "/el16", dir.file("h.pgm"), ".r32"},
  };
  for (const Format& f : formats) {
    for (Feed::Kind kind : {Feed::kStdin, Feed::kFifo, Feed::kFd3}) {
      SCOPED_TRACE(std::string(f.name) + (kind == Feed::kStdin ? " on stdin" : kind == Feed::kFifo ? " in a FIFO" : " on fd 3"));
      Feed feed;
      feed.kind = kind;
      feed.bytes = readBytes(f.file);
      std::string name = kind == Feed::kStdin ? "/dev/stdin" : "/dev/fd/3";
      if (kind == Feed::kFifo) {
        feed.fifo = dir.file(std::string("fifo") + (f.raw != nullptr ? f.raw : ""));
        fs::remove(feed.fifo);
        ASSERT_EQ(::mkfifo(feed.fifo.c_str(), 0600), 0);
        name = feed.fifo;
      } else if (f.raw != nullptr) {
        const std::string link = dir.file(std::string("pipe") + f.raw);
        fs::remove(link);
        fs::create_symlink(name, link);
        name = link;
      }
      const std::string out = dir.file(std::string("out") + fs::path(f.expected).extension().string());
      const RunResult run = runBinary({mapPath, "/strict", f.import, name, f.exporter, out}, dir, feed);
      ASSERT_TRUE(run.exited) << run.err;
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(withoutLinesHolding(run.err, kWaterLevelWarning), "");
      EXPECT_TRUE(readBytes(out) == readBytes(f.expected));
    }
  }
  // Water from a pipe: the water export of the other map, imported and
  // exported again, is the same picture where both maps' water lies.
  Feed feed;
  feed.kind = Feed::kStdin;
  feed.bytes = readBytes(dir.file("w.bmp"));
  const RunResult water = runBinary({mapPath, "/strict", "/rw", "/gw", "/dev/stdin", "1", "0"}, dir, feed);
  EXPECT_EQ(water.status, 0) << water.err;
}

// A FIFO that no writer opens is a wait that a signal ends, with a message;
// the map header as a FIFO loads once a writer comes.
TEST_F(HostileInput, AFifoWithoutWriterWaitsUntilASignal) {
  const std::string fifo = dir.file("lonely.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ArgumentVector argv({SECTORMAP_BINARY, mapPath, "/gl16", fifo});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string errPath = dir.file("fifo-err.txt");
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "still waiting for a writer";
  ::kill(pid, SIGTERM);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The run dies of the signal, as a shell loop must see it.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_NE(readText(errPath).find("sectormap: interrupted by SIGTERM: /gl16 " + fifo + ": cannot open: "),
            std::string::npos)
      << readText(errPath);

  const std::string header = dir.file("in/fifo.mp");
  ASSERT_EQ(::mkfifo(header.c_str(), 0600), 0);
  for (const char* sector : {"000000", "000001", "001000", "001001"})
    fs::copy_file(dir.file(std::string("in/m") + sector + ".sec"), dir.file(std::string("in/fifo") + sector + ".sec"));
  Feed feed;
  feed.kind = Feed::kFifo;
  feed.fifo = header;
  feed.bytes = readBytes(mapPath);
  const RunResult run = runBinary({header, "/strict", "/el16", dir.file("x.pgm")}, dir, feed);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
