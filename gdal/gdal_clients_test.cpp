// GDAL's own programs, osgeo.gdal, rasterio and QGIS read maps through the
// driver of this build; what they get is held against what the tool itself
// exports from the same map (gdal/clients_check.py compares).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "map/map_files.h"
#include "platform/commit/journal.h"
#include "testing/map_generator.h"
#include "testing/other_programs.h"
#include "testing/test_files.h"
#include "testing/test_maps.h"
#include "testing/tool_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kCheck = std::string(SECTORMAP_SOURCE_DIR) + "/gdal/clients_check.py";

// Python with GDAL's bindings: Debian's, whatever python3 the PATH finds first.
const std::string& gdalPython() {
  static const std::string found = [] {
    for (const char* candidate : {"/usr/bin/python3", "python3"})
      if (commandSucceeds(std::string(candidate) + " -c 'import osgeo.gdal, numpy'")) return std::string(candidate);
    return std::string();
  }();
  return found;
}

std::string shellWord(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs clients_check.py `check` with `args`; its findings on failure.
::testing::AssertionResult clientsAgree(const std::string& check, const std::vector<std::string>& args) {
  std::string command = gdalPython() + " " + shellWord(kCheck) + " " + check;
  for (const std::string& a : args) command.append(1, ' ').append(shellWord(a));
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return ::testing::AssertionFailure() << "cannot run " << command;
  std::string said;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, got);
  const int status = ::pclose(pipe);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << command << "\n" << said;
}

class GdalClients : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef SECTORMAP_GDAL_NOT_BUILT
    GTEST_SKIP() << SECTORMAP_GDAL_NOT_BUILT;
#else
    if (!haveGdal()) GTEST_SKIP() << "GDAL's programs (gdal-bin) are not installed";
    if (gdalPython().empty()) GTEST_SKIP() << "no Python 3 imports osgeo.gdal and numpy (python3-gdal, python3-numpy)";
    ::setenv("GDAL_DRIVER_PATH", SECTORMAP_GDAL_PLUGIN_DIR, 1);
#endif
  }

  // A map of `sx` x `sy` sectors with water and its exports by the tool:
  // /elw e.tif, /el16 e16.png, /info info.json.
  void makeMap(uint32_t sx, uint32_t sy) {
    MapGeneratorOptions options;
    options.sectorsX = sx;
    options.sectorsY = sy;
    options.seed = 5;
    options.heightScale = 3000.0f;
    mp = saveGeneratedMap(options, dir.path(), "m");
    exportTool({"/elw", dir.file("e.tif"), "/el16", dir.file("e16.png"), "/info", dir.file("info.json")});
  }

  // Runs the tool on the map with `switches`; its standard error.
  std::string exportTool(const std::vector<std::string>& switches, bool ok = true) {
    std::vector<std::string> args{mp, "/quiet"};
    args.insert(args.end(), switches.begin(), switches.end());
    const ToolRunResult r = runTool(SECTORMAP_BINARY, args, dir.path());
    EXPECT_TRUE(r.exited) << r.trouble;
    if (ok) {
      EXPECT_EQ(r.err, "");
    }
    return r.err;
  }

  TempDir dir;
  std::string mp;
};

TEST_F(GdalClients, GdalinfoTellsSizeBandsGeotransformAndTheInfoKeys) {
  makeMap(3, 2);
  EXPECT_TRUE(clientsAgree("info", {mp, dir.file("info.json"), "1"}));
  EXPECT_TRUE(clientsAgree("info", {mp, dir.file("info.json"), "30"}));
  // The header under another name reads its sector files by that name's
  // base; a text named like a map is none.
  fs::copy_file(mp, dir.file("m.dat"));
  const std::string text = "not a map, though named like one\n";
  ASSERT_TRUE(writeBytes(dir.file("t.mp"), std::vector<uint8_t>(text.begin(), text.end())));
  EXPECT_TRUE(clientsAgree("identify", {mp, dir.file("m.dat"), dir.file("t.mp")}));
}

TEST_F(GdalClients, TranslateWarpAndPythonReadWhatTheToolExports) {
  makeMap(4, 3);
  exportTool({"/spacing", "30", "/elw", dir.file("e30.tif")});
  EXPECT_TRUE(clientsAgree("translate", {mp, dir.file("e.tif"), dir.file("e16.png"), dir.path(), dir.file("e30.tif")}));
  EXPECT_TRUE(clientsAgree("gdaldem", {mp, dir.file("e.tif"), dir.path()}));
  if (!commandSucceeds(gdalPython() + " -c 'import rasterio'")) GTEST_SKIP() << "rasterio (python3-rasterio) is not installed";
  EXPECT_TRUE(clientsAgree("python", {mp, dir.file("e.tif"), dir.file("e16.png")}));
}

// A corner of 10 x 10 sectors of a 16 x 16-sector map opens those files
// and no other.
TEST_F(GdalClients, SrcwinOpensOnlyTheSectorFilesItCovers) {
  if (!commandSucceeds("strace -V")) GTEST_SKIP() << "strace is not installed";
  MapGeneratorOptions options;
  options.sectorsX = 16;
  options.sectorsY = 16;
  mp = saveGeneratedMap(options, dir.path(), "m");
  std::string expected;
  for (uint32_t sy = 0; sy < 10; ++sy)
    for (uint32_t sx = 0; sx < 10; ++sx) {
      if (!expected.empty()) expected.push_back(',');
      expected.append(sectorFileName("m", sx, sy));
    }
  EXPECT_TRUE(clientsAgree("srcwin", {mp, dir.path(), "320", "320", expected}));
}

// A damaged sector and a pending save stop GDAL with the tool's own words.
TEST_F(GdalClients, RefusesWhatTheToolRefusesInItsWords) {
  makeMap(2, 2);
  const std::string sector = dir.file(sectorFileName("m", 1, 0));
  std::vector<uint8_t> bytes = readBytes(sector);
  bytes.resize(100);
  ASSERT_TRUE(writeBytes(sector, bytes));
  const std::string said = exportTool({"/elw", dir.file("x.tif")}, false);
  const std::string loading = "sectormap: cannot load map " + mp + " (code 5): ";
  ASSERT_EQ(said.rfind(loading, 0), 0u) << said;
  const std::string why = said.substr(loading.size(), said.find('\n') - loading.size());
  EXPECT_TRUE(clientsAgree("refused", {mp, "sectormap: cannot read map " + mp + " (code 5): " + why}));

  // A save of the map pending that this run cannot finish: its staging
  // directory is a link.
  ASSERT_TRUE(writeBytes(sector, readBytes(dir.file(sectorFileName("m", 0, 0)))));
  const std::string staging = std::string(kStagingName) + "-00000000000000ab";
  fs::create_directory(dir.file("elsewhere"));
  fs::create_directory_symlink("elsewhere", dir.file(staging));
  const std::string journal = encodeJournal({staging, 1, {"m", 2, 2}});
  ASSERT_TRUE(writeBytes(dir.file(kJournalName), std::vector<uint8_t>(journal.begin(), journal.end())));
  fs::permissions(dir.file(kJournalName), fs::perms(0644));
  const std::string pending = exportTool({"/elw", dir.file("x.tif")}, false);
  ASSERT_NE(pending.find("(code 7): an unfinished save of 'm.mp' is pending"), std::string::npos) << pending;
  EXPECT_TRUE(clientsAgree("refused", {mp, pending.substr(0, pending.find('\n'))}));
}

TEST_F(GdalClients, QgisShowsTheMapWithTheExportsStatistics) {
  if (!commandSucceeds(gdalPython() + " -c 'import qgis.core'")) GTEST_SKIP() << "QGIS's Python bindings (python3-qgis) are not installed";
  makeMap(3, 3);
  EXPECT_TRUE(clientsAgree("qgis", {mp, dir.file("e.tif"), dir.path()}));
}

}  // namespace
