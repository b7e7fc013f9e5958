// What keeps a script from damaging a map by mistake: "/strict" ends the
// run at the first failure, a refused setting stops what depends on it,
// the arguments of the newer switches are read in full, and what was
// likely not meant is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/driver.h"
#include "app/operations.h"
#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "map/map_files.h"
#include "testing/map_generator.h"
#include "testing/png_files.h"
#include "testing/test_files.h"
#include "testing/test_maps.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string err;
};

class RunSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MapGeneratorOptions options;
    options.sectorsX = 2;
    options.sectorsY = 2;
    options.waterShare = 1.0;
    mapPath = saveGeneratedMap(options, dir.path(), "m");
    fs::create_directory(dir.file("o"));
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.is_regular_file()) mapFiles.emplace_back(e.path().string(), readBytes(e.path().string()));
  }

  Outcome run(std::vector<std::string> switches) {
    switches.insert(switches.begin(), {"sectormap", mapPath});
    ArgumentVector argv(switches);
    std::ostringstream out, err;
    const int status = runSectormap(argv.count(), argv.data(), out, err);
    return {status, err.str()};
  }

  // The map's own files are as they were loaded.
  void expectMapUnchanged() {
    for (const auto& [path, bytes] : mapFiles) EXPECT_EQ(readBytes(path), bytes) << path;
  }

  // A 65 x 65 gray PGM of 16-bit samples, all `value`.
  std::string writeFlatPgm(const std::string& name, uint16_t value) {
    std::vector<uint8_t> bytes = {'P', '5', ' ', '6', '5', ' ', '6', '5', ' ', '6', '5', '5', '3', '5', '\n'};
    for (int i = 0; i < 65 * 65; ++i) bytes.insert(bytes.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
    EXPECT_TRUE(writeBytes(dir.file(name), bytes));
    return dir.file(name);
  }

  TempDir dir;
  std::string mapPath;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> mapFiles;
};

// Under "/strict" the first failure of any kind is the last thing the run
// does: one line, which says so, status 3, and neither the export nor the
// save after it.
TEST_F(RunSafetyTest, StrictEndsTheRunAtTheFirstFailure) {
  const std::string pgm = writeFlatPgm("h.pgm", 1000);
  struct Case {
    std::vector<std::string> failing;
    const char* begins;  // the one line, after "sectormap: "
  } cases[] = {
      {{"junk"}, "ignoring unknown argument 'junk'"},
      {{"/glw", dir.file("typo.tif")}, "/glw "},
      {{"/gl16", dir.file("none.pgm")}, "/gl16 "},
      {{"/heightscale", "13OO"}, "/heightscale 13OO: height scale '13OO' is not a number"},
      {{"/region", "300", "10", "97", "97"}, "/region 300 10 97 97: the region starts at vertex (300, 10)"},
      {{"/region", "1", "2", "3", "abc"}, "/region 1 2 3 abc: H 'abc' is not a whole number"},
      {{"/resample", "bicubic"}, "/resample bicubic: mode 'bicubic' is not one of"},
      {{"/gw", pgm, "1", "x"}, "/gw "},
      {{"/el", dir.file("h.png")}, "/el "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> switches = {"/strict"};
    switches.insert(switches.end(), c.failing.begin(), c.failing.end());
    switches.insert(switches.end(), {"/el16", dir.file("after.pgm"), "/save", dir.file("o/"), "n"});
    SCOPED_TRACE(c.failing[0] + " " + (c.failing.size() > 1 ? c.failing[1] : ""));
    const Outcome r = run(switches);
    EXPECT_EQ(r.status, kStrictFailureStatus);
    EXPECT_EQ(r.err.rfind(std::string("sectormap: ") + c.begins, 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with(std::string(kStrictEnd) + "\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fileExists(dir.file("after.pgm")));
    EXPECT_FALSE(fileExists(dir.file("o/n.mp")));
    expectMapUnchanged();
  }
  // Without "/strict" the run goes on after each of them.
  const Outcome r = run({"/region", "300", "10", "97", "97", "/rw", "/save", dir.file("o/"), "n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fileExists(dir.file("o/n.mp")));
}

// A refused setting stops every later switch that depends on it, each with
// one line naming it, until the same setting is given and taken.
TEST_F(RunSafetyTest, ARefusedSettingStopsWhatDependsOnIt) {
  const std::string patch = writeFlatPgm("patch.pgm", 1000);
  struct Case {
    std::vector<std::string> refused;
    std::vector<std::string> valid;
    bool stopsExports;
    bool stopsSave;
  } cases[] = {
      {{"/region", "300", "10", "97", "97"}, {"/region", "0", "0", "0", "0"}, true, false},
      {{"/region", "1", "2", "3", "12x"}, {"/region", "1", "2", "3", "4"}, true, false},
      {{"/resample", "bicubic"}, {"/resample", "cubic"}, false, false},
      {{"/heightscale", "1,5"}, {"/heightscale", "1.5"}, true, true},
  };
  for (const Case& c : cases) {
    std::string given;
    for (const std::string& a : c.refused) given += (given.empty() ? "" : " ") + a;
    SCOPED_TRACE(given);
    for (const char* file : {"e.pgm", "after.pgm", "o/n.mp"}) fs::remove(dir.file(file));
    std::vector<std::string> switches = c.refused;
    switches.insert(switches.end(), {"/gl16", patch, "/el16", dir.file("e.pgm"), "/save", dir.file("o/"), "n"});
    switches.insert(switches.end(), c.valid.begin(), c.valid.end());
    switches.insert(switches.end(), {"/el16", dir.file("after.pgm")});
    const Outcome r = run(switches);
    EXPECT_EQ(r.status, 0);
    const std::string refusal = "not performed, nothing read or written: it depends on " + c.refused[0] + ", and \"" +
                                given + "\" was refused; a valid " + c.refused[0] + " before this switch lifts that\n";
    std::vector<std::string> expected = {"sectormap: " + given + ": ", "sectormap: /gl16 " + patch + ": " + refusal};
    if (c.stopsExports) expected.push_back("sectormap: /el16 " + dir.file("e.pgm") + ": " + refusal);
    if (c.stopsSave) expected.push_back("sectormap: /save " + dir.file("o/") + " n: " + refusal);
    std::istringstream lines(r.err);
    std::vector<std::string> told;
    for (std::string line; std::getline(lines, line);) told.push_back(line + "\n");
    ASSERT_EQ(told.size(), expected.size()) << r.err;
    for (size_t i = 0; i < told.size(); ++i) EXPECT_EQ(told[i].rfind(expected[i], 0), 0u) << told[i];
    EXPECT_NE(told[0].find("; until a valid " + c.refused[0] + ", every later "), std::string::npos) << told[0];
    EXPECT_EQ(fileExists(dir.file("e.pgm")), !c.stopsExports);
    EXPECT_EQ(fileExists(dir.file("o/n.mp")), !c.stopsSave);
    EXPECT_TRUE(fileExists(dir.file("after.pgm"))) << "the valid setting lifts the refusal";
    // The patch was never placed: the saved map (when saved) has the old heights.
    if (!c.stopsSave) {
      EXPECT_EQ(readBytes(dir.file("o/n000000.sec")), readBytes(dir.file("m000000.sec")));
    }
  }
  // Two refused settings are both named; the valid one given again lifts
  // only its own.
  const Outcome r = run({"/region", "1", "2", "3", "x", "/resample", "bad", "/gl16", patch, "/resample", "linear",
                         "/gl16", patch});
  std::istringstream lines(r.err);
  std::vector<std::string> told;
  for (std::string line; std::getline(lines, line);) told.push_back(line);
  ASSERT_EQ(told.size(), 4u) << r.err;
  EXPECT_EQ(told[2], "sectormap: /gl16 " + patch + ": not performed, nothing read or written: it depends on /region "
                     "and /resample, and \"/region 1 2 3 x\" and \"/resample bad\" were refused; a valid /region and "
                     "/resample before this switch lift that");
  EXPECT_EQ(told[3], "sectormap: /gl16 " + patch + ": not performed, nothing read or written: it depends on /region, "
                     "and \"/region 1 2 3 x\" was refused; a valid /region before this switch lifts that");
}

// The arguments of the newer switches are read in full; anything else is
// refused with what would be accepted, and the setting takes nothing.
TEST_F(RunSafetyTest, ArgumentsOfTheNewerSwitchesAreReadInFull) {
  struct Case {
    std::vector<std::string> switches;
    std::string reason;  // "" when taken
  } cases[] = {
      {{"/region", "1", "2", "3", "abc"}, "H 'abc' is not a whole number from 0 to 2147483647 (digits only)"},
      {{"/region", "1", "2", "x", "4"}, "W 'x' is not a whole number"},
      {{"/region", "12x", "0", "0", "0"}, "X '12x' is not a whole number"},
      {{"/region", "+5", "0", "0", "0"}, "X '+5' is not a whole number"},
      {{"/region", " 5", "0", "0", "0"}, "X ' 5' is not a whole number"},
      {{"/region", "-1", "0", "0", "0"}, "X '-1' is not a whole number"},
      {{"/region", "1e3", "0", "0", "0"}, "X '1e3' is not a whole number"},
      {{"/region", "0", "2147483648", "0", "0"}, "Y '2147483648' is not a whole number"},
      {{"/region", "0", "0", "/strict", "0"}, "W '/strict' is a switch name, not a whole number"},
      {{"/region", "007", "0", "2", "0"}, ""},
      {{"/resample", "Cubic"}, "mode 'Cubic' is not one of off, nearest, linear, cubic"},
      {{"/resample", "linear"}, ""},
      {{"/heightscale", "2x"}, "height scale '2x' is not a number"},
      {{"/heightscale", "0.25"}, ""},
      {{"/preview", dir.file("p.png"), "0"}, "SIDE is 0: nothing was written; the longer side of the picture must be 1 "
                                             "to 65536 pixels"},
      {{"/preview", dir.file("p.png"), "99999"}, "SIDE is 99999: nothing was written"},
      {{"/preview", dir.file("p.png"), "99999999999"}, "SIDE is 99999999999: nothing was written"},
      {{"/preview", dir.file("p.png"), "64"}, ""},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.switches) what += (what.empty() ? "" : " ") + a;
    SCOPED_TRACE(what);
    fs::remove(dir.file("p.png"));
    const Outcome r = run(c.switches);
    if (c.reason.empty()) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.err.rfind("sectormap: " + what + ": " + c.reason, 0), 0u) << r.err;
    EXPECT_FALSE(fileExists(dir.file("p.png")));
  }
}

// What happened that was likely not meant is told as a warning; the work
// is done as the rules make it.
TEST_F(RunSafetyTest, WarningsTellWhatWasLikelyNotMeant) {
  RgbImage colour;
  resizeImage(colour, 65, 65);
  colour.row(3)[3 * 5] = 200;  // blue 200
  colour.row(4)[3 * 6 + 2] = 90;  // red 90, met first: a BMP is read bottom-up
  std::string why;
  ASSERT_EQ(writeBmp(colour, dir.file("colour.bmp"), &why), 0) << why;
  std::vector<uint8_t> eight = {'P', '5', ' ', '6', '5', ' ', '6', '5', ' ', '2', '5', '5', '\n'};
  eight.resize(eight.size() + 65 * 65, 7);
  ASSERT_TRUE(writeBytes(dir.file("eight.pgm"), eight));
  const std::string high = writeFlatPgm("high.pgm", 65535), low = writeFlatPgm("low.pgm", 0);
  for (int depth : {4, 8, 16}) {
    PngRecipe recipe;
    recipe.width = recipe.height = 65;
    recipe.depth = depth;
    recipe.samples.assign(65 * 65, 3);
    ASSERT_TRUE(writeBytes(dir.file("gray" + std::to_string(depth) + ".png"), libpngFile(recipe)));
  }
  struct Case {
    std::vector<std::string> switches;
    std::vector<std::string> warnings;  // each a part of a warning line, in order
  } cases[] = {
      {{"/gl", dir.file("colour.bmp")},
       {"2 pixels are not gray (such as rgb(90,0,0)): each became the gray (red + green + blue) / 3"}},
      {{"/gl16", dir.file("eight.pgm")},
       {"the image holds 8-bit samples (at most 255), so the heights come in steps of 256 (terraces); for exact "
        "heights give a 16-bit image"}},
      {{"/gl16", dir.file("gray8.png")},
       {"the image holds 8-bit samples (at most 255), so the heights come in steps of 256 (terraces)"}},
      {{"/gl16", dir.file("gray4.png")},
       {"the image holds 4-bit samples (at most 15), so the heights come in steps of 4369 (terraces)"}},
      {{"/gl16", dir.file("gray16.png")}, {}},
      {{"/save", dir.file("o/"), "terra.mp"},
       {"NAME 'terra.mp' ends in .mp, so the map was written as terra.mp.mp with sector files terra.mp000000.sec and "
        "on; NAME is the base name: give 'terra' to write terra.mp"}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.switches) what += (what.empty() ? "" : " ") + a;
    SCOPED_TRACE(what);
    const Outcome r = run(c.switches);
    EXPECT_EQ(r.status, 0);
    std::istringstream lines(r.err);
    std::vector<std::string> told;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line.rfind("sectormap: warning: " + c.switches[0] + " ", 0), 0u) << line;
      told.push_back(line);
    }
    if (c.warnings.empty()) {
      EXPECT_EQ(r.err.find("-bit samples"), std::string::npos) << "16 bits are exact: " << r.err;
    }
    for (const std::string& part : c.warnings) {
      const bool found = std::any_of(told.begin(), told.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
      EXPECT_TRUE(found) << part << "\n" << r.err;
    }
  }
  EXPECT_TRUE(fileExists(dir.file("o/terra.mp.mp")));
  // Water that a height import leaves mostly under the new ground, or far
  // above it, is told per water id; water that was so before is not told
  // again. A lake of id 9 over the whole map, 1,120 units deep (surface
  // 20 x 256 over ground 4,000): 4 sectors of 32 x 32 cells.
  RgbImage blue;
  resizeImage(blue, 65, 65);
  for (uint32_t y = 0; y < 65; ++y)
    for (uint32_t x = 0; x < 65; ++x) blue.row(y)[3 * x] = 20;
  ASSERT_EQ(writeBmp(blue, dir.file("lake.bmp"), &why), 0) << why;
  const std::string shallow = writeFlatPgm("shallow.pgm", 4000), shallower = writeFlatPgm("shallower.pgm", 3700);
  const std::string kept = "; the water kept its heights: draw it again for the new ground with \"/gw\", or remove "
                           "all water with \"/rw\"\n";
  struct WaterCase {
    std::vector<std::string> after;  // the imports after the lake is drawn
    std::string told;                // what the last one says
  } waterCases[] = {
      {{"/gl16", high}, "water id 9: 4,096 of its 4,096 vertices are now under the new ground (4,096 put there by "
                        "this import)" + kept},
      {{"/gl16", low}, "water id 9: 4,096 of its 4,096 vertices now more than 4,096 height units above it (4,096 "
                       "left there by this import)" + kept},
      {{"/gl16", high, "/gl16", high}, ""},  // under the ground before: not told again
      {{"/gl16", shallower}, ""},            // 1,420 units deep
      {{"/rw", "/gl16", high}, ""},          // no water
  };
  for (const WaterCase& c : waterCases) {
    std::vector<std::string> switches = {"/gl16", shallow, "/gw", dir.file("lake.bmp"), "9", "0"};
    switches.insert(switches.end(), c.after.begin(), c.after.end());
    const std::string last = c.after[c.after.size() - 2] + " " + c.after.back();
    SCOPED_TRACE(last);
    const Outcome r = run(switches);
    const std::string prefix = "sectormap: warning: " + last + ": water id 9: ";
    std::string told;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(prefix, 0) == 0) told += line.substr(prefix.size() - 12) + "\n";
    }
    // Only the last import's lines count; an earlier one may speak of its own.
    if (c.after.size() == 4) told = told.substr(told.find('\n') + 1);
    EXPECT_EQ(told, c.told) << r.err;
  }
  // "/verbose" counts what every import set, "/glw" too.
  ASSERT_EQ(run({"/heightscale", "64", "/elw", dir.file("w.pfm")}).err, "");
  const Outcome r = run({"/verbose", "/heightscale", "64", "/glw", dir.file("w.pfm")});
  EXPECT_NE(r.err.find("/glw " + dir.file("w.pfm") + ": 4,225 heights set from world heights, normals rebuilt\n"),
            std::string::npos)
      << r.err;
}

// Messages say what was found and what to do.
TEST_F(RunSafetyTest, MessagesSayWhatWasFoundAndWhatToDo) {
  ASSERT_EQ(run({"/el16", dir.file("h.png")}).err, "");
  fs::create_directories(dir.file("maps"));
  fs::copy_file(mapPath, dir.file("maps/terra.mp"));
  struct Case {
    std::vector<std::string> args;  // the map path first
    std::string part;
  } cases[] = {
      {{mapPath, "/gl", dir.file("h.png")},
       "not a BMP file; the file is a PNG image: \"/gl16\" reads those (grayscale), without loss"},
      {{mapPath, "/glw", dir.file("h.png")},
       "the file is a PNG image, which holds no world heights: \"/gl16\" reads a grayscale PNG or PGM as 16-bit "
       "heights"},
      {{mapPath, "/verbose", "/region", "10", "10", "0", "0"},
       "/region 10 10 0 0: 55 x 55 vertices from (10, 10) to (64, 64), to the right and bottom edges\n"},
      {{mapPath, "/verbose", "/region", "10", "20", "5", "0"}, "5 x 45 vertices from (10, 20) to (14, 64), to the bottom edge\n"},
      {{dir.file("maps/terra"), "/rw"},
       "; a map is named by its header file, NAME.mp: did you mean " + dir.file("maps/terra") + ".mp?\n"},
      {{dir.file("maps/none"), "/rw"}, "; a map is named by its header file, NAME.mp, and this path does not end in .mp\n"},
      {{dir.file("m000000.sec"), "/rw"},
       "begins with the sector magic 74 F7 4B CF: it is a sector file, one sector of a map, not the map's header "
       "file (NAME.mp)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "sectormap");
    ArgumentVector argv(args);
    std::ostringstream out, err;
    runSectormap(argv.count(), argv.data(), out, err);
    EXPECT_NE(err.str().find(c.part), std::string::npos) << err.str();
  }
}

}  // namespace
