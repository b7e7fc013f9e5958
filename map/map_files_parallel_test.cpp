// loadMap and saveMap read and write the sector files on several threads;
// what they report and leave behind must be what a pass in reading order
// gives, however the threads are timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "map/map_files.h"
#include "testing/map_generator.h"
#include "testing/test_files.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kColumns = 12, kRows = 10;  // 120 sectors: many tasks

void writeMap(const std::string& dir, const std::string& name) {
  TerrainMap map;
  MapGeneratorOptions options;
  options.sectorsX = kColumns;
  options.sectorsY = kRows;
  options.seed = 3;
  std::string err;
  ASSERT_EQ(generateMap(map, options).reason(), "");
  ASSERT_EQ(saveMap(map, dir + "/", name, &err), 0) << err;
}

std::string sector(const std::string& name, uint64_t index) {
  return sectorFileName(name, static_cast<uint32_t>(index % kColumns), static_cast<uint32_t>(index / kColumns));
}

TEST(MapFilesParallel, LoadReportsTheFirstFailingFileInReadingOrder) {
  TempDir dir;
  writeMap(dir.path(), "m");
  // A missing file late, a bad one early: the early one is reported until
  // it is mended, then the late one.
  fs::remove(dir.file(sector("m", 97)));
  std::vector<uint8_t> good = readBytes(dir.file(sector("m", 23)));
  std::vector<uint8_t> bad = good;
  bad[0] ^= 0xFF;
  ASSERT_TRUE(writeBytes(dir.file(sector("m", 23)), bad));
  for (int round = 0; round < 10; ++round) {
    TerrainMap map;
    std::string err;
    EXPECT_EQ(loadMap(map, dir.file("m.mp"), &err), 5);
    EXPECT_EQ(err, "sector file '" + sector("m", 23) + "' does not begin with the sector magic 74 F7 4B CF");
  }
  ASSERT_TRUE(writeBytes(dir.file(sector("m", 23)), good));
  for (int round = 0; round < 10; ++round) {
    TerrainMap map;
    std::string err;
    EXPECT_EQ(loadMap(map, dir.file("m.mp"), &err), 4);
    EXPECT_EQ(err, "sector file '" + sector("m", 97) + "' is missing");
  }
}

// Two sector names of the target taken by directories: the first in order
// is reported, the water flags are raised for the sectors before it only,
// and the directory holds what it held before.
TEST(MapFilesParallel, FailedSaveReportsTheFirstBlockedFileAndLeavesNothing) {
  TempDir dir;
  writeMap(dir.path(), "m");
  TerrainMap map;
  std::string err;
  ASSERT_EQ(loadMap(map, dir.file("m.mp"), &err), 0) << err;
  for (uint64_t b = 0; b < sectorCount(map); ++b) map.sectors[b].waterFlag = b % 2 == 0 ? 1 : 0;

  for (const std::string name : {"m", "fresh"}) {
    SCOPED_TRACE(name);
    fs::remove_all(dir.file(sector(name, 40)));
    fs::remove_all(dir.file(sector(name, 101)));
    fs::create_directory(dir.file(sector(name, 101)));
    fs::create_directory(dir.file(sector(name, 40)));
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(dir.path())) before.push_back(entry.path().filename().string());
    const std::vector<uint8_t> header = readBytes(dir.file("m.mp")), first = readBytes(dir.file(sector("m", 0)));

    err.clear();
    EXPECT_EQ(saveMap(map, dir.path() + "/", name, &err), 3);
    EXPECT_EQ(err, "cannot write sector file '" + dir.file(sector(name, 40)) + "': a directory is in the way");
    // Found by the check before anything is staged: no block was reached.
    for (uint64_t b = 0; b < sectorCount(map); ++b)
      ASSERT_EQ(map.sectors[b].waterFlag, b % 2 != 0 ? 0 : 1) << "block " << b;

    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir.path())) after.push_back(entry.path().filename().string());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(readBytes(dir.file("m.mp")), header);
    EXPECT_EQ(readBytes(dir.file(sector("m", 0))), first);
    fs::remove(dir.file(sector(name, 40)));
    fs::remove(dir.file(sector(name, 101)));
  }
}

TEST(MapFilesParallel, SavedFilesAreTheLoadedOnes) {
  TempDir dir;
  writeMap(dir.path(), "m");
  TerrainMap map;
  std::string err;
  ASSERT_EQ(loadMap(map, dir.file("m.mp"), &err), 0) << err;
  fs::create_directory(dir.file("out"));
  ASSERT_EQ(saveMap(map, dir.file("out/"), "m", &err), 0) << err;
  EXPECT_EQ(readBytes(dir.file("out/m.mp")), readBytes(dir.file("m.mp")));
  for (uint64_t b = 0; b < sectorCount(map); ++b)
    ASSERT_EQ(readBytes(dir.file("out/" + sector("m", b))), readBytes(dir.file(sector("m", b)))) << b;
  EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dir.file("out")), fs::directory_iterator())),
            sectorCount(map) + 1);
}

}  // namespace
