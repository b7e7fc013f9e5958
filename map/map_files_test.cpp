/*
 * Round-trip and failure tests for reading and writing a map, which is a header file plus one file
 * per sector. Fixtures are mostly generated into a temporary directory by saveMap itself, damaged
 * byte by byte where needed, loaded, saved under another name and compared as raw bytes. Failures
 * are checked by both return code and reason text, and by what is left on disk. The working
 * directory, the progress clock and the pending signal belong to the whole process, so a test that
 * changes one puts it back before it makes its final checks.
 */
#include "map/map_files.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "map/vertex_rows.h"
#include "platform/interrupt.h"
#include "platform/progress.h"
#include "testing/map_generator.h"
#include "testing/test_files.h"
#include "testing/warning_text.h"

namespace {

namespace fs = std::filesystem;

// Writes a generated map of sx x sy sectors as dir/name.mp.
void writeGeneratedMap(const std::string& dir, const std::string& name, uint32_t sx, uint32_t sy,
                       uint32_t seed = 7) {
  TerrainMap map;
  MapGeneratorOptions options;
  options.sectorsX = sx;
  options.sectorsY = sy;
  options.seed = seed;
  std::string err;
  // ASSERT ends only this helper, not the test that called it. After a failure here the test runs
  // on without its fixture, and the errors that follow are consequences of this one.
  ASSERT_EQ(generateMap(map, options).reason(), "");
  ASSERT_EQ(saveMap(map, dir + "/", name, &err), 0) << err;
}

// Builds a header in memory without any sector blocks, so it can claim grids far too large to
// allocate. Each count and the vector behind it are sized from the same argument, which keeps the
// claimed counts and the zero-filled data in step. With all three counts at 0 the result is the
// fixed part alone, 38 bytes.
std::vector<uint8_t> headerBytes(uint32_t sx, uint32_t sy, uint16_t records = 0, uint32_t values = 0,
                                 uint32_t codes = 0) {
  TerrainMap map;
  map.heightScale = 64.0f;
  map.sectorsX = sx;
  map.sectorsY = sy;
  map.recordCount = records;
  map.valueCount = values;
  map.tileCodeCount = codes;
  map.headerRecords.assign(records, HeaderRecord{});
  map.headerValues.assign(values, 0);
  map.tileCodes.assign(codes, 0);
  std::vector<uint8_t> bytes;
  writeMapFile(&bytes, map);
  return bytes;
}

std::string cwd() { return fs::current_path().string(); }

// Column and row are padded to three digits but not cut to them: column 2, row 10 gives 002010,
// while column 1000 takes four digits and gives 1000000. baseName drops only the last extension,
// and a dot in a directory name does not count as one.
TEST(MapFilesTest, NamesOfFiles) {
  EXPECT_EQ(baseName("maps/world.mp"), "world");
  EXPECT_EQ(baseName("world.old.mp"), "world.old");
  EXPECT_EQ(baseName("dir.v2/world"), "world");
  EXPECT_EQ(sectorFileName("world", 2, 10), "world002010.sec");
  EXPECT_EQ(sectorFileName("world", 1000, 0), "world1000000.sec");
  EXPECT_EQ(saveDirectoryOf("out"), "out");
  EXPECT_EQ(saveDirectoryOf("out/"), "out");
  EXPECT_EQ(saveDirectoryOf("out/x.mp"), "out");
  EXPECT_EQ(saveDirectoryOf("/x.mp"), "/");
  EXPECT_EQ(saveDirectoryOf(""), ".");
}

// Saving under another name must give the same bytes, apart from the two changes made to sector
// (1, 0) below.
TEST(MapFilesTest, LoadThenSaveReproducesEveryFile) {
  TempDir dir;
  writeGeneratedMap(dir.path(), "world", 3, 2);
  // A flag of 1 comes back as 3; bytes behind the last field are dropped.
  std::vector<uint8_t> wet = readBytes(dir.file("world001000.sec"));
  // The edits below need a sector with water. Byte 4 is the water flag, and a dry file would have
  // nothing for the flag to announce.
  ASSERT_EQ(wet.size(), kWetSectorFileBytes);
  wet[4] = 1;
  std::vector<uint8_t> longer = wet;
  longer.insert(longer.end(), {9, 9, 9});
  ASSERT_TRUE(writeBytes(dir.file("world001000.sec"), longer));

  TerrainMap map;
  std::string err;
  ASSERT_EQ(loadMap(map, dir.file("world.mp"), &err), 0) << err;
  // A sector spans 32 steps and shares its border vertices with its neighbour, so 3 columns give 3
  // * 32 + 1 = 97 vertices and 2 rows give 65.
  EXPECT_EQ(map.vertsX, 97u);
  EXPECT_EQ(map.vertsY, 65u);
  fs::create_directory(dir.file("out"));
  ASSERT_EQ(saveMap(map, dir.file("out/"), "copy", &err), 0) << err;
  // saveMap takes the map by reference and changes it: the flag in memory is raised to 3 as well
  // as the one in the file. Index 1 is column 1, row 0, since sectors are counted along the rows.
  EXPECT_EQ(map.sectors[1].waterFlag, 3);
  wet[4] = 3;
  EXPECT_EQ(readBytes(dir.file("out/copy001000.sec")), wet);
  EXPECT_EQ(readBytes(dir.file("out/copy.mp")), readBytes(dir.file("world.mp")));
  for (uint32_t sy = 0; sy < 2; ++sy)
    for (uint32_t sx = 0; sx < 3; ++sx) {
      // Compared above against the edited bytes. Its file in the source directory still has flag 1
      // and three extra bytes, so a plain comparison would fail.
      if (sx == 1 && sy == 0) continue;
      EXPECT_EQ(readBytes(dir.file("out/" + sectorFileName("copy", sx, sy))),
                readBytes(dir.file(sectorFileName("world", sx, sy))));
    }
}

// The flag alone decides whether water is read. With flag 0, whatever lies behind the dry part is
// ignored and the water fields get their defaults, so the next save writes the short form again.
TEST(MapFilesTest, DrySectorLoadsDefaultWaterEvenWhenTheFileIsLonger) {
  TempDir dir;
  writeGeneratedMap(dir.path(), "w", 1, 1);
  std::vector<uint8_t> sec = readBytes(dir.file("w000000.sec"));
  // Extends a dry file with 0x55 bytes to the wet length. If the loader took them for water, the
  // zero first word and the id of -1 checked below would not come out.
  sec.resize(kWetSectorFileBytes, 0x55);
  sec[4] = 0;
  ASSERT_TRUE(writeBytes(dir.file("w000000.sec"), sec));
  TerrainMap map;
  std::string err;
  ASSERT_EQ(loadMap(map, dir.file("w.mp"), &err), 0) << err;
  TerrainVertex v{};
  getVertex(map, 4, 4, 1, &v);
  EXPECT_EQ(firstWord(v), 0u);
  EXPECT_EQ(+v.normal, packedUpNormal);
  EXPECT_EQ(+map.sectors[0].waterIds[3], -1);
  ASSERT_EQ(saveMap(map, dir.file("again.mp"), "again", &err), 0) << err;
  EXPECT_EQ(readBytes(dir.file("again000000.sec")).size(), kDrySectorFileBytes);
}

TEST(MapFilesTest, CarriedFieldsKeepTheirRawBytes) {
  TempDir dir;
  std::vector<uint8_t> header = headerBytes(0, 0, 1, 1, 1);
  const uint8_t nan[4] = {0x01, 0x00, 0xA0, 0x7F};  // a signalling NaN with a payload
  // Read as a little-endian float this is 0x7FA00001. Passing it through floating-point arithmetic
  // may set the quiet bit and give 0x7FE00001, so the test fails if these fields are not carried
  // bit for bit.
  std::memcpy(&header[4], nan, 4);
  // Offset 38 is the end of the fixed part, so this second value sits in the data that the counts
  // announce.
  std::memcpy(&header[38 + 4], nan, 4);
  ASSERT_TRUE(writeBytes(dir.file("n.mp"), header));
  TerrainMap map;
  std::string err;
  ASSERT_EQ(loadMap(map, dir.file("n.mp"), &err), 0) << err;
  ASSERT_EQ(saveMap(map, dir.file("o.mp"), "o", &err), 0) << err;
  EXPECT_EQ(readBytes(dir.file("o.mp")), header);
}

// With 0 columns and 5 rows there are no sectors, yet the vertex counts still follow the 32 * n +
// 1 rule: 1 by 161. The single entry in the output directory is the header, so no sector or
// leftover working file was written.
TEST(MapFilesTest, MapWithoutSectorsLoadsAndSavesItsHeaderAlone) {
  TempDir dir;
  std::vector<uint8_t> header = headerBytes(0, 5);
  EXPECT_EQ(header.size(), 38u);
  ASSERT_TRUE(writeBytes(dir.file("e.mp"), header));
  TerrainMap map;
  std::string err;
  ASSERT_EQ(loadMap(map, dir.file("e.mp"), &err), 0) << err;
  EXPECT_EQ(map.vertsX, 1u);
  EXPECT_EQ(map.vertsY, 161u);
  fs::create_directory(dir.file("o"));
  ASSERT_EQ(saveMap(map, dir.file("o/"), "e", &err), 0) << err;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("o")), fs::directory_iterator()), 1);
}

TEST(MapFilesTest, BareHeaderNameLoadsFromTheWorkingDirectory) {
  TempDir dir;
  writeGeneratedMap(dir.path(), "world", 1, 1);
  std::string before = cwd();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  TerrainMap map;
  std::string err;
  // The result and the directory are only recorded here and checked after the return to the old
  // directory. A failed ASSERT in between would leave the rest of the process in a temporary
  // directory.
  int code = loadMap(map, "world.mp", &err);
  std::string after = cwd();
  ASSERT_EQ(chdir(before.c_str()), 0);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(after, fs::path(dir.path()).string());
}

// Codes tell the stage that failed: 1 the header cannot be read as a file, 3 its contents are
// refused, 4 a sector file is missing or cannot be opened, 5 a sector's contents are refused.
struct LoadCase {
  const char* name;
  int code;
  const char* reason;  // a piece of the reason
};

// Each case breaks one file of a valid 2 x 1 map named "m".
void breakMap(const TempDir& dir, const std::string& which) {
  // The names must match the table in the test below exactly. A name that matches nothing leaves
  // the map valid, and the case then fails because the load returns 0.
  auto sec0 = dir.file("m000000.sec");
  std::vector<uint8_t> bytes;
  if (which == "header missing") fs::remove(dir.file("m.mp"));
  if (which == "header is a directory") {
    fs::remove(dir.file("m.mp"));
    fs::create_directory(dir.file("m.mp"));
  }
  if (which == "header magic") {
    bytes = readBytes(dir.file("m.mp"));
    bytes[0] ^= 1;
    writeBytes(dir.file("m.mp"), bytes);
  }
  // These are the right first three bytes of the magic, but a file too short to hold all four is
  // still reported as a bad magic rather than as a short header.
  if (which == "header of 3 bytes") writeBytes(dir.file("m.mp"), {0x72, 0xF6, 0x4A});
  if (which == "header of 37 bytes") {
    bytes = readBytes(dir.file("m.mp"));
    bytes.resize(37);
    writeBytes(dir.file("m.mp"), bytes);
  }
  if (which == "header short of tile codes") {
    bytes = readBytes(dir.file("m.mp"));
    bytes.resize(bytes.size() - 1);
    writeBytes(dir.file("m.mp"), bytes);
  }
  // 67108864 is 2^26, so 32 steps per sector would give 2^31 + 1 vertices along the axis. One
  // column fewer gives 2147483617, which still fits a signed 32-bit integer.
  if (which == "too many sector columns") writeBytes(dir.file("m.mp"), headerBytes(67108864, 1));
  if (which == "sectorless map too tall") writeBytes(dir.file("m.mp"), headerBytes(0, 65536));
  // Each axis is at its allowed maximum, so the per-axis check passes. The product, about 4.5 *
  // 10^15 sectors, is what must be refused, with a code and a reason instead of a crash.
  if (which == "sectors beyond memory") writeBytes(dir.file("m.mp"), headerBytes(67108863, 67108863));
  if (which == "second sector missing") fs::remove(dir.file("m001000.sec"));
  if (which == "sector is a directory") {
    fs::remove(sec0);
    fs::create_directory(sec0);
  }
  if (which == "sector magic") {
    bytes = readBytes(sec0);
    bytes[3] = 0;
    writeBytes(sec0, bytes);
  }
  if (which == "dry sector short") {
    bytes = readBytes(sec0);
    // The flag is cleared first, so the dry length applies: the file has 9228 bytes where 9229 are
    // needed.
    bytes[4] = 0;
    bytes.resize(kDrySectorFileBytes - 1);
    writeBytes(sec0, bytes);
  }
  if (which == "wet sector short") {
    bytes = readBytes(sec0);
    // The resize gives 18964 bytes whether the generated sector was wet or dry. Flag 7 shows that
    // a nonzero flag other than 3 also calls for water data, and that the reason quotes the flag
    // as found.
    bytes.resize(kWetSectorFileBytes - 1);
    bytes[4] = 7;
    writeBytes(sec0, bytes);
  }
  if (which == "empty sector") writeBytes(sec0, {});
}

TEST(MapFilesTest, LoadFailuresGiveTheirCodeAndReasonAndKeepTheWorkingDirectory) {
  const LoadCase cases[] = {
      {"header missing", 1, "No such file"},
      {"header is a directory", 1, "is a directory"},
      {"header magic", 3, "map magic"},
      {"header of 3 bytes", 3, "map magic"},
      {"header of 37 bytes", 3, "need 38"},
      {"header short of tile codes", 3, "tile codes but ends after"},
      {"too many sector columns", 3, "at most 67108863"},
      {"sectorless map too tall", 3, "without sectors along one axis may claim at most 65535"},
      {"sectors beyond memory", 3, "more memory than can be had"},
      {"second sector missing", 4, "m001000.sec' is missing"},
      {"sector is a directory", 4, "is a directory"},
      {"sector magic", 5, "sector magic"},
      {"dry sector short", 5, "needs 9229"},
      {"wet sector short", 5, "(flag 7) needs 18965"},
      {"empty sector", 5, "sector magic"},
  };
  for (const LoadCase& c : cases) {
    // Each case gets a fresh directory and map, so damage from one case cannot hide or cause the
    // failure of the next.
    TempDir dir;
    writeGeneratedMap(dir.path(), "m", 2, 1);
    breakMap(dir, c.name);
    std::string before = cwd(), err;
    TerrainMap map;
    EXPECT_EQ(loadMap(map, dir.file("m.mp"), &err), c.code) << c.name;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(cwd(), before);
  }
  TerrainMap map;
  std::string err;
  EXPECT_EQ(loadMap(map, "", &err), 1);
}

TEST(MapFilesTest, SaveTargets) {
  TempDir dir;
  writeGeneratedMap(dir.path(), "m", 1, 1);
  TerrainMap map;
  std::string err;
  ASSERT_EQ(loadMap(map, dir.file("m.mp"), &err), 0) << err;
  fs::create_directories(dir.file("out/sub"));
  std::string before = cwd();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // The path only chooses the directory, and the name argument chooses the files. Without a
  // trailing slash, the last part of "out/sub" is taken as a file name even though a directory of
  // that name exists, so the files go to "out" and a note is given. An empty path means the
  // working directory.
  struct Case { std::string path; std::string where; bool note; } cases[] = {
      {"out", "out", false},      {"out/", "out", false},     {"out/x.mp", "out", false},
      {"out/sub/", "out/sub", false}, {"out/sub", "out", true}, {"", ".", false},
  };
  for (const Case& c : cases) {
    std::string name = "t";  // t0, t1, ...: a map of its own for each case
    name += std::to_string(&c - cases);
    err.clear();
    Warnings warning;
    EXPECT_EQ(saveMap(map, c.path, name, &err, &warning), 0) << c.path << ": " << err;
    EXPECT_TRUE(fileExists(c.where + "/" + name + ".mp")) << c.path;
    EXPECT_TRUE(fileExists(c.where + "/" + name + "000000.sec")) << c.path;
    // The note goes to the warning, never to the failure's reason.
    EXPECT_EQ(warningText(warning).find("end the path with '/'") != std::string::npos, c.note) << c.path << ": " << warningText(warning);
    EXPECT_EQ(err, "") << c.path;
    EXPECT_EQ(cwd(), fs::path(dir.path()).string());
  }
  ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST(MapFilesTest, LongestNamesStillSave) {
  TempDir dir;
  writeGeneratedMap(dir.path(), "m", 1, 1);
  TerrainMap map;
  std::string err;
  ASSERT_EQ(loadMap(map, dir.file("m.mp"), &err), 0) << err;
  // 255 bytes is the usual limit for one file name. The header's name, at 245 + 3 bytes, is well
  // below it, so the sector names reach the limit first.
  std::string name(255 - 10, 'n');  // + "000000.sec" = 255 bytes
  ASSERT_EQ(saveMap(map, dir.file("x"), name, &err), 0) << err;
  EXPECT_TRUE(fileExists(dir.file(name + "000000.sec")));
  // One byte more cannot be a file name: nothing of the save stays behind.
  EXPECT_EQ(saveMap(map, dir.file("x"), name + "n", &err), 3);
  EXPECT_FALSE(fileExists(dir.file(name + "n.mp")));
}

// Save codes follow the same idea as load codes: 1 for the target directory, 2 for the header
// file, 3 for a sector file. After each failure the files that were there must hold their old
// bytes.
TEST(MapFilesTest, FailedSaveChangesNoFile) {
  TempDir dir;
  writeGeneratedMap(dir.path(), "m", 2, 1);
  TerrainMap map;
  std::string err;
  ASSERT_EQ(loadMap(map, dir.file("m.mp"), &err), 0) << err;
  std::vector<uint8_t> oldHeader = readBytes(dir.file("m.mp"));
  std::vector<uint8_t> oldSector = readBytes(dir.file("m000000.sec"));

  EXPECT_EQ(saveMap(map, dir.file("nowhere/m.mp"), "m", &err), 1);
  EXPECT_NE(err.find("does not exist"), std::string::npos) << err;

  // The second sector file's name is taken by a directory: the save fails
  // after the header and the first sector were staged, and undoes them.
  fs::remove(dir.file("m001000.sec"));
  fs::create_directory(dir.file("m001000.sec"));
  // Makes the map in memory differ from the one on disk, so that a header replaced by the failing
  // save would show in the comparison.
  map.heightScale = 1.0f;
  EXPECT_EQ(saveMap(map, dir.file("m.mp"), "m", &err), 3);
  EXPECT_NE(err.find("m001000.sec"), std::string::npos) << err;
  EXPECT_EQ(readBytes(dir.file("m.mp")), oldHeader);
  EXPECT_EQ(readBytes(dir.file("m000000.sec")), oldSector);

  fs::create_directory(dir.file("h.mp"));
  EXPECT_EQ(saveMap(map, dir.file("m.mp"), "h", &err), 2);
  EXPECT_FALSE(fileExists(dir.file("h000000.sec")));
  // rfind with position 0 matches only at the start of the name, so this looks for entries that
  // begin with the prefix, left behind by any of the saves above.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().rfind(".smtmp", 0), std::string::npos) << entry.path();
}

// The 1 x 1 map replaces the header and sector (0, 0) of the 2 x 2 map. Sector (1, 1) lies outside
// the new grid; the save neither deletes nor rewrites it.
TEST(MapFilesTest, SaveReplacesFilesAndLeavesHigherSectorsAlone) {
  TempDir dir;
  writeGeneratedMap(dir.path(), "big", 2, 2, 1);
  writeGeneratedMap(dir.path(), "small", 1, 1, 2);
  TerrainMap map;
  std::string err;
  ASSERT_EQ(loadMap(map, dir.file("small.mp"), &err), 0) << err;
  std::vector<uint8_t> kept = readBytes(dir.file("big001001.sec"));
  ASSERT_EQ(saveMap(map, dir.file("big.mp"), "big", &err), 0) << err;
  EXPECT_EQ(readBytes(dir.file("big.mp")), readBytes(dir.file("small.mp")));
  EXPECT_EQ(readBytes(dir.file("big001001.sec")), kept);
}

}  // namespace

namespace {

// Unlike the generated fixtures, these input files were not written by saveMap during the test, so
// an error made alike in writing and reading cannot cancel itself out here.
TEST(MapFilesTest, TheExampleMapSavesUnderANewNameByteForByte) {
  const std::string examples = std::string(SECTORMAP_SOURCE_DIR) + "/examples/";
  TerrainMap map;
  std::string err;
  ASSERT_EQ(loadMap(map, examples + "world.mp", &err), 0) << err;
  TempDir dir;
  ASSERT_EQ(saveMap(map, dir.path() + "/", "copy", &err), 0) << err;
  EXPECT_EQ(readBytes(dir.file("copy.mp")), readBytes(examples + "world.mp"));
  for (uint32_t sy = 0; sy < map.sectorsY; ++sy)
    for (uint32_t sx = 0; sx < map.sectorsX; ++sx)
      EXPECT_EQ(readBytes(dir.file(sectorFileName("copy", sx, sy))),
                readBytes(examples + sectorFileName("world", sx, sy)))
          << sx << "," << sy;
}

// Runs `load` on a thread and waits for it at most ten seconds; a load that
// blocks is released by `unblock` and counts as a failure, so that the test
// ends either way.
int loadWithin(const std::function<int()>& load, const std::function<void()>& unblock) {
  // launch::async is needed: with a deferred task wait_for would return at once without a timeout,
  // and the load would then run, and possibly block, inside get().
  std::future<int> result = std::async(std::launch::async, load);
  if (result.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "the load blocked";
    // The thread cannot be abandoned, because get() and the future's destructor both wait for it.
    // Only making the blocked call return lets the test finish.
    unblock();
  }
  return result.get();
}

// Header files that are pipes: the magic is checked in the fixed part before
// any more is read, and no more is read than the counts call for. Each pipe
// holds more than the header (a writer keeps it open, as /dev/urandom would
// never end); what is left in it afterwards shows what the loader took.
TEST(MapFilesTest, HeaderFromAPipeIsReadNoFurtherThanItsCheckedFields) {
  std::vector<uint8_t> good = headerBytes(0, 0, 0, 0, 10);
  // Counts of 2^32 - 1 header values and tile codes: 32 GB to read.
  auto withHugeCounts = [](std::vector<uint8_t> header) {
    // Offsets 24 and 34 hold the two 32-bit counts. They are overwritten after the header is
    // built, because headerBytes would otherwise allocate vectors of that size.
    std::memset(&header[24], 0xFF, 4);
    std::memset(&header[34], 0xFF, 4);
    return header;
  };
  std::vector<uint8_t> badMagic = withHugeCounts(headerBytes(1, 1));
  badMagic[0] ^= 1;
  // 0 columns with 70000 rows breaks the limit of 65535 for a map without sectors, which can be
  // seen from the fixed part alone.
  std::vector<uint8_t> tooManySectors = withHugeCounts(headerBytes(0, 70000));
  struct Case {
    const char* what;
    std::vector<uint8_t> header;
    int code;
  };
  const Case cases[] = {{"a valid header", good, 0},
                        {"a bad magic before counts of 32 GB", badMagic, 3},
                        {"too many sectors before counts of 32 GB", tooManySectors, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("p.mp");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // On Linux, opening a FIFO for both reading and writing succeeds without a partner. The
    // descriptor keeps the pipe from reaching its end while the load runs, and later reads back
    // what is left. O_NONBLOCK makes that read return -1 on an empty pipe instead of hanging.
    int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    std::vector<uint8_t> content = c.header;
    content.resize(content.size() + 1000, 0xFF);
    // The write happens before any reader exists, so the content must fit in the pipe's buffer. A
    // short write would spoil the count below and is therefore fatal.
    ASSERT_EQ(::write(writer, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    TerrainMap map;
    std::string err;
    const int code = loadWithin([&] { return loadMap(map, path, &err); }, [&] { ::close(writer), writer = -1; });
    EXPECT_EQ(code, c.code) << err;
    // A refused header may cost only the fixed part, an accepted one exactly its own length. In
    // all three cases 1000 bytes remain: a refused one, for instance, puts in 38 + 1000 and takes
    // 38.
    const uint64_t taken = c.code == 0 ? c.header.size() : kHeaderFixedBytes;
    std::vector<uint8_t> rest(content.size());
    const ssize_t left = writer >= 0 ? ::read(writer, rest.data(), rest.size()) : -1;
    EXPECT_EQ(left, static_cast<ssize_t>(content.size() - taken));
    if (writer >= 0) ::close(writer);
  }
}

// A sector file that is not a regular file is refused at once: a FIFO with
// no writer would otherwise block the load for ever.
TEST(MapFilesTest, SectorFileThatIsNotARegularFileIsRefusedWithoutBlocking) {
  TempDir dir;
  writeGeneratedMap(dir.path(), "f", 2, 1);
  const std::string sector = dir.file("f001000.sec");
  ASSERT_TRUE(fs::remove(sector));
  ASSERT_EQ(::mkfifo(sector.c_str(), 0600), 0);
  TerrainMap map;
  std::string err;
  const int code = loadWithin([&] { return loadMap(map, dir.file("f.mp"), &err); }, [&] {
    // Opening the write end without blocking succeeds only if a reader is there. Closing it again
    // gives that reader an end of file, which frees a load stuck in open or read.
    const int fd = ::open(sector.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  EXPECT_EQ(code, 4);
  EXPECT_EQ(err, "sector file 'f001000.sec' cannot be opened: not a regular file but a FIFO");
}

// A termination signal that arrives once the directory is locked stops the
// reading of the sector files; the load then fails with its own code. The
// signal comes with the first reading of the progress clock, which the
// load takes just before it reads the sector files.
int64_t signallingClock() {
  // Runs inside loadMap, whenever the progress code asks for the time. The constant 0 is enough,
  // as only the side effect matters here.
  setPendingSignal(SIGTERM);
  return 0;
}

TEST(MapFilesTest, SignalDuringTheLoadStopsIt) {
  TempDir dir;
  writeGeneratedMap(dir.path(), "s", 4, 4);
  TerrainMap map;
  std::string err;
  std::ostringstream progressLines;
  // Progress must be on for the clock to be read at all. The lines go to a string stream, which
  // keeps them out of the test output.
  enableProgress({&progressLines, true, 80});
  setProgressClock(signallingClock);
  const int code = loadMap(map, dir.file("s.mp"), &err);
  setProgressClock(nullptr);
  disableProgress();
  // Clock, progress and signal are reset before the first check. A signal still pending would also
  // stop the second load, which must succeed into the same map object.
  clearPendingSignal();
  EXPECT_EQ(code, 6);
  EXPECT_EQ(err, "the load stopped before every sector file was read");
  ASSERT_EQ(loadMap(map, dir.file("s.mp"), &err), 0) << err;
}

}  // namespace

namespace {

// A map opened a sector at a time reads each sector file as loadMap reads
// it (water defaults of dry sectors included), in the order asked, and
// reports the first failing file of the list with loadMap's reason.
TEST(MapSectorSourceTest, SectorsReadApartAreTheLoadedOnes) {
  TempDir dir;
  TerrainMap map;
  MapGeneratorOptions options;
  options.sectorsX = 3;
  options.sectorsY = 2;
  ASSERT_TRUE(generateMap(map, options).ok());
  std::string err;
  ASSERT_EQ(saveMap(map, dir.path() + "/", "m", &err), 0) << err;
  TerrainMap loaded;
  ASSERT_EQ(loadMap(loaded, dir.file("m.mp"), &err), 0) << err;

  MapSectorSource source;
  ASSERT_EQ(openMapSectors(source, dir.file("m.mp"), &err), 0) << err;
  // Opening reads the header only. The blocks live in memory the caller supplies, so the source
  // has no sector array of its own.
  EXPECT_EQ(source.header.sectors, nullptr);
  EXPECT_EQ(source.header.vertsX, loaded.vertsX);
  EXPECT_EQ(source.header.tileCodes, loaded.tileCodes);
  // blocks[i] receives sector order[i], so sector 5 lands in blocks[0]. The mixed order would
  // expose a reader that fills the blocks by sector index instead.
  const uint64_t order[] = {5, 0, 3, 1, 4, 2};
  std::vector<SectorBlock> blocks(6);
  std::vector<SectorBlock*> into;
  for (SectorBlock& b : blocks) {
    std::memset(&b, 0xA5, sizeof b);  // nothing may stay of what was there
    into.push_back(&b);
  }
  ASSERT_EQ(readMapSectors(source, order, 6, into.data(), &err), 0) << err;
  bool dry = false;
  for (size_t i = 0; i < 6; ++i) {
    dry |= loaded.sectors[order[i]].waterFlag == 0;
    // memcmp covers the whole block, including fields a dry file does not hold. Any 0xA5 byte left
    // from the fill above shows up as a difference.
    EXPECT_EQ(std::memcmp(&blocks[i], &loaded.sectors[order[i]], sizeof(SectorBlock)), 0) << "block " << order[i];
  }
  // Guards the test itself: without a dry sector in the generated map, the water defaults would go
  // unchecked.
  EXPECT_TRUE(dry) << "the fixture needs a sector without water";

  // Two files gone: the first of the list is told, in loadMap's words.
  fs::remove(dir.file(sectorFileName("m", 1, 0)));
  // Sector (2, 1) is index 1 * 3 + 2 = 5 and sector (1, 0) is index 1. The files are looked up at
  // each read, so removing them after the open still counts.
  fs::remove(dir.file(sectorFileName("m", 2, 1)));
  std::string loadErr;
  ASSERT_EQ(loadMap(loaded, dir.file("m.mp"), &loadErr), 4);
  // Index 5 stands first in the list and is the one reported, although loadMap, reading in index
  // order, reports index 1.
  EXPECT_EQ(readMapSectors(source, order, 6, into.data(), &err), 4);
  EXPECT_EQ(err, "sector file 'm002001.sec' is missing");
  // Starting one entry later drops index 5 from the list, so index 1 becomes the first missing
  // file and the reason equals loadMap's.
  EXPECT_EQ(readMapSectors(source, order + 1, 5, into.data(), &err), 4);
  EXPECT_EQ(err, loadErr);

  // What loadMap refuses in the header, the open refuses alike.
  ASSERT_TRUE(writeBytes(dir.file("bad.mp"), {0x72, 0xF6, 0x4A, 0xCE, 1, 2}));
  ASSERT_EQ(loadMap(loaded, dir.file("bad.mp"), &loadErr), 3);
  EXPECT_EQ(openMapSectors(source, dir.file("bad.mp"), &err), 3);
  EXPECT_EQ(err, loadErr);
}

}  // namespace
