#include "app/driver.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "map/map_files.h"
#include "tools/map_generator.h"
#include "tools/test_files.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

RunResult run(std::vector<std::string> args) {
  args.insert(args.begin(), "sectormap");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  int status = runSectormap(static_cast<int>(args.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

std::string echo(const std::vector<std::string>& args) {
  std::string s;
  for (size_t i = 0; i < args.size(); ++i) s += "Param " + std::to_string(i + 1) + ": " + args[i] + "\n";
  return s;
}

size_t lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TerrainMap map;
    MapGeneratorOptions options;
    options.sectorsX = 2;
    options.sectorsY = 2;
    options.waterShare = 1.0;
    std::string err;
    ASSERT_TRUE(generateMap(map, options, &err)) << err;
    ASSERT_EQ(saveMap(map, dir.path() + "/", "m", &err), 0) << err;
    mapPath = dir.file("m.mp");
  }

  RunResult runOnMap(std::vector<std::string> switches) {
    switches.insert(switches.begin(), mapPath);
    RunResult r = run(switches);
    EXPECT_EQ(r.out, echo(switches));
    return r;
  }

  TempDir dir;
  std::string mapPath;
};

TEST_F(DriverTest, NoArgumentPrintsUsageOnStderrOnly) {
  RunResult r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("usage: sectormap"), std::string::npos);
}

TEST_F(DriverTest, OnlyAMapLoadsSilently) {
  RunResult r = runOnMap({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
}

TEST_F(DriverTest, EchoKeepsEveryByte) {
  RunResult r = runOnMap({"tab\there", "new\nline", "\xff\xfe", ""});
  EXPECT_EQ(r.status, 0);
}

TEST_F(DriverTest, FailedLoadEchoesEverythingAndRunsNoSwitch) {
  std::vector<std::string> args = {dir.file("nothing.mp"), "/save", dir.file("o/"), "n"};
  fs::create_directory(dir.file("o"));
  RunResult r = run(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, echo(args));
  EXPECT_EQ(lines(r.err), 1u);
  EXPECT_NE(r.err.find("nothing.mp"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir.file("o")));
}

TEST_F(DriverTest, TooFewArgumentsEndTheScan) {
  fs::create_directory(dir.file("o"));
  struct Case { std::vector<std::string> switches; const char* message; } cases[] = {
      {{"/gl"}, "/gl needs 1 argument"},
      {{"/gw", "a.bmp", "1", "/save", dir.file("o/"), "n"}, nullptr},  // /gw takes "/save" as its index
      {{"/gw", "a.bmp", "1"}, "/gw needs 3 arguments"},
      {{"/save", dir.file("o/")}, "/save needs 2 arguments"},
  };
  for (const Case& c : cases) {
    RunResult r = runOnMap(c.switches);
    EXPECT_EQ(r.status, 0);
    if (c.message != nullptr) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
  EXPECT_TRUE(fs::is_empty(dir.file("o")));
}

TEST_F(DriverTest, WaterIdOutOfRangeEndsTheScanOnlyForExport) {
  fs::create_directory(dir.file("o"));
  RunResult r = runOnMap({"/ew", dir.file("w.bmp"), "2147483648", "/save", dir.file("o/"), "n"});
  EXPECT_NE(r.err.find("outside the signed 32-bit range"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(dir.file("o/n.mp")));
  EXPECT_FALSE(fileExists(dir.file("w.bmp")));
}

TEST_F(DriverTest, SwitchNameAsArgumentIsTakenAsTheArgument) {
  fs::create_directory(dir.file("o"));
  // "/gl" takes "/save" as its bitmap; the "/save" after it is performed.
  RunResult r = runOnMap({"/gl", "/save", "/save", dir.file("o/"), "n"});
  EXPECT_TRUE(fileExists(dir.file("o/n.mp")));
}

TEST_F(DriverTest, TwoSavesWriteTwoCompleteMaps) {
  fs::create_directory(dir.file("o"));
  RunResult r = runOnMap({"/save", dir.file("o/"), "a", "/save", dir.file("o/"), "b"});
  EXPECT_EQ(r.err, "");
  for (const char* name : {"a", "b"}) {
    EXPECT_EQ(readBytes(dir.file(std::string("o/") + name + ".mp")), readBytes(mapPath));
    EXPECT_EQ(readBytes(dir.file(std::string("o/") + name + "001001.sec")), readBytes(dir.file("m001001.sec")));
  }
}

TEST_F(DriverTest, UnknownTokensAreSkippedWithOneLineEach) {
  fs::create_directory(dir.file("o"));
  RunResult r = runOnMap({"/SAVE", "junk", "/save", dir.file("o/"), "n"});
  EXPECT_EQ(lines(r.err), 2u) << r.err;
  EXPECT_NE(r.err.find("did you mean /save?"), std::string::npos) << r.err;
  EXPECT_TRUE(fileExists(dir.file("o/n.mp")));
}

TEST_F(DriverTest, EveryFailingOperationStillExitsZero) {
  RunResult r = runOnMap({"/gl", dir.file("none.bmp"), "/gw", dir.file("none.bmp"), "1", "2", "/el",
                          dir.file("no/dir/x.bmp"), "/ew", dir.file("no/dir/y.bmp"), "-1", "/save",
                          dir.file("no/dir/"), "n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(r.err), 5u) << r.err;
}

}  // namespace

namespace {

TEST_F(DriverTest, RemovingWaterAfterASaveKeepsTheSavedWater) {
  fs::create_directory(dir.file("o"));
  RunResult r = runOnMap({"/save", dir.file("o/"), "kept", "/rw", "/save", dir.file("o/"), "dry"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readBytes(dir.file("o/kept000000.sec")).size(), kWetSectorFileBytes);
  EXPECT_EQ(readBytes(dir.file("o/dry000000.sec")).size(), kDrySectorFileBytes);
}

TEST_F(DriverTest, ExportsShowTheMapAsItStandsAtTheirSwitch) {
  RunResult r = runOnMap({"/el", dir.file("a.bmp"), "/ew", dir.file("w.bmp"), "-1", "/rw", "/ew",
                          dir.file("dry.bmp"), "-1", "/gl", dir.file("a.bmp"), "/el", dir.file("b.bmp")});
  EXPECT_EQ(r.err, "");
  EXPECT_NE(readBytes(dir.file("w.bmp")), readBytes(dir.file("a.bmp")));
  EXPECT_EQ(readBytes(dir.file("dry.bmp")), readBytes(dir.file("a.bmp")));
  // An export carries only the high bytes, so importing it again is stable.
  EXPECT_EQ(readBytes(dir.file("b.bmp")), readBytes(dir.file("a.bmp")));
}

}  // namespace
