/*
 * Runs real switches through performSwitch on small generated maps and compares the diagnostics
 * text, the outcome and the files they leave. A shared helper looks up the switch's row, performs
 * it and returns what reached the diagnostics stream, so an empty string means neither a failure
 * nor a warning. Maps are built in memory and files go into a temporary directory for each test.
 * State passes between switches only through the map, those files and, where a test hands one in,
 * a single ImportSettings object.
 */
#include "app/operations.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>

#include "map/vertex_rows.h"
#include "platform/interrupt.h"
#include "testing/map_generator.h"
#include "testing/test_files.h"

namespace {

// Performs a switch; returns what it wrote on the diagnostics stream.
std::string perform(TerrainMap& map, const char* name, std::vector<std::string> args,
                    SwitchOutcome* outcome = nullptr, ImportSettings* settings = nullptr) {
  std::ostringstream err;
  // `name` must be a switch the table knows, because the row found here is dereferenced for the
  // call.
  const SwitchInfo* info = findSwitch(name);
  EXPECT_NE(info, nullptr);
  // No `withheld` and no RefusedSettings are passed: failures are written to `err` even with a
  // signal pending, and a refused setting does not make later switches refuse. That lets a test go
  // on to use the setting that stayed in force.
  SwitchOutcome result = performSwitch(map, "maps/m.mp", *info, args, name, err, nullptr, RunSettings{}, settings);
  if (outcome != nullptr) *outcome = result;
  return err.str();
}

// Exports the heights, imports that same file and exports again: the round trip must change
// neither the map nor the file.
TEST(OperationsTest, SixteenBitExportAndImportKeepEveryHeight) {
  TerrainMap map;
  MapGeneratorOptions options;
  options.hills = false;  // every low byte matters
  std::string why;
  ASSERT_EQ(generateMap(map, options).reason(), "");
  TempDir dir;
  EXPECT_EQ(perform(map, "/el16", {dir.file("a.pgm")}), "");
  // One word per vertex, row by row with x running fastest; the second loop must walk in the same
  // order for index i to match.
  std::vector<uint32_t> before;
  for (int32_t y = 0; y < static_cast<int32_t>(map.vertsY); ++y)
    for (int32_t x = 0; x < static_cast<int32_t>(map.vertsX); ++x) {
      TerrainVertex v{};
      getVertex(map, x, y, 0, &v);
      before.push_back(firstWord(v));
    }
  EXPECT_EQ(perform(map, "/gl16", {dir.file("a.pgm")}), "");
  EXPECT_EQ(perform(map, "/el16", {dir.file("b.pgm")}), "");
  // Equal files alone do not prove the import exact: bits dropped by the export would be missing
  // from both files. The vertex comparison below catches that.
  EXPECT_EQ(readBytes(dir.file("a.pgm")), readBytes(dir.file("b.pgm")));
  size_t i = 0;
  for (int32_t y = 0; y < static_cast<int32_t>(map.vertsY); ++y)
    for (int32_t x = 0; x < static_cast<int32_t>(map.vertsX); ++x, ++i) {
      TerrainVertex v{};
      getVertex(map, x, y, 0, &v);
      // ASSERT rather than EXPECT, so a broken import stops at the first differing vertex instead
      // of printing up to 97 x 65 = 6305 failures.
      ASSERT_EQ(firstWord(v), before[i]) << x << "," << y;  // heights and offsets alike
    }
}

// The settings change the switches after them; a refused setting keeps
// the one before.
TEST(OperationsTest, SettingsApplyToTheSwitchesAfterThem) {
  TerrainMap map;
  MapGeneratorOptions options;  // 3 x 2 sectors: 97 x 65 vertices
  std::string why;
  ASSERT_EQ(generateMap(map, options).reason(), "");
  TempDir dir;
  ImportSettings settings;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* err;  // the whole diagnostics
  };
  // The order matters: the cases run one after another on the same `settings`. Each refused
  // /region follows a taken one, so a refusal that overwrote the region would show in the checks
  // after the loop.
  const Case cases[] = {
      {"/region", {"10", "20", "5", "0"}, ""},
      {"/region", {"-1", "0", "0", "0"},
       "sectormap: /region: X '-1' is not a whole number from 0 to 2147483647 (digits only); until a valid /region, "
       "every later import or export refuses\n"},
      {"/region", {"97", "0", "0", "0"},
       "sectormap: /region: the region starts at vertex (97, 0), outside the map's vertex grid of 97 x 65 (columns 0 "
       "to 96, rows 0 to 64); until a valid /region, every later import or export refuses\n"},
      {"/resample", {"bicubic"},
       "sectormap: /resample: mode 'bicubic' is not one of off, nearest, linear, cubic; until a valid /resample, "
       "every later import refuses\n"},
      {"/resample", {"cubic"}, ""},
  };
  // performSwitch copies its working settings back even when the switch failed, so keeping the old
  // value depends on the row's function changing nothing when it refuses.
  for (const Case& c : cases) EXPECT_EQ(perform(map, c.name, c.args, nullptr, &settings), c.err) << c.name;
  EXPECT_EQ(settings.region.x, 10u);
  // The height is kept as the 0 that was given; it is resolved against the map only when a switch
  // uses the region.
  EXPECT_EQ(settings.region.height, 0u);
  EXPECT_EQ(settings.resample, ResampleMode::kCubic);
  EXPECT_EQ(perform(map, "/el16", {dir.file("r.pgm")}, nullptr, &settings), "");
  const std::vector<uint8_t> bytes = readBytes(dir.file("r.pgm"));
  // Width 5 is taken as given. Height 0 reaches to the last row: 65 rows less the 20 skipped
  // leaves 45. The maximum 65535 marks 16-bit samples.
  const std::string header = "P5\n5 45\n65535\n";
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
  // "/region 0 0 0 0": the whole map again.
  EXPECT_EQ(perform(map, "/region", {"0", "0", "0", "0"}, nullptr, &settings), "");
  EXPECT_TRUE(settings.region.whole());
}

TEST(OperationsTest, FailuresNameTheSwitchAndItsArguments) {
  TerrainMap map;
  std::string why;
  ASSERT_EQ(generateMap(map, MapGeneratorOptions{}).reason(), "");
  TempDir dir;
  std::string err = perform(map, "/gl16", {dir.file("missing.pgm")});
  // rfind with position 0 can match only at the start, so this tests that the line begins with the
  // switch's name.
  EXPECT_EQ(err.rfind("sectormap: /gl16: ", 0), 0u) << err;
  // The id exceeds 2147483647 and is clamped to it. The file is missing as well, so this also
  // shows that warnings are still reported when the switch itself fails; hence the search within
  // the text instead of an exact match.
  err = perform(map, "/gw", {dir.file("missing.bmp"), "99999999999", "1"});
  EXPECT_NE(err.find("water id '99999999999' is outside the signed 32-bit range; using 2147483647"),
            std::string::npos)
      << err;
}

TEST(OperationsTest, SaveBesideADirectoryWarnsAndDoesNotFail) {
  TerrainMap map;
  std::string why;
  ASSERT_EQ(generateMap(map, MapGeneratorOptions{}).reason(), "");
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("o")));
  // "<dir>/o" names a directory without the final '/': the files go beside it.
  const std::string err = perform(map, "/save", {dir.file("o"), "n"});
  EXPECT_EQ(err.rfind("sectormap: warning: /save: wrote n.mp and its sector files into ", 0), 0u) << err;
  // Exactly one line: the warning stands alone, with no failure line after it.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(fileExists(dir.file("n.mp")));
  // With the final '/' the same name means the directory itself, so the files go inside it and
  // there is nothing to warn about.
  EXPECT_EQ(perform(map, "/save", {dir.file("o/"), "n"}), "");
  EXPECT_TRUE(fileExists(dir.file("o/n.mp")));
}

// While a termination signal is pending, a failure is left to the caller,
// which ends the run with one line that says so; otherwise it is reported.
TEST(OperationsTest, FailureUnderAPendingSignalIsWithheldForTheCaller) {
  TerrainMap map;
  std::string why;
  ASSERT_EQ(generateMap(map, MapGeneratorOptions{}).reason(), "");
  TempDir dir;
  const SwitchInfo* info = findSwitch("/gl");
  ASSERT_NE(info, nullptr);
  const std::vector<std::string> args = {dir.file("missing.bmp")};
  struct Case {
    bool pending, withholding;
  };
  // All four combinations, since a failure is held back only when a signal is pending and the
  // caller also passed a place to leave it. Either condition alone must still report it.
  for (Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "pending " << c.pending << ", withholding " << c.withholding);
    if (c.pending) setPendingSignal(SIGINT);
    std::ostringstream err;
    std::string withheld;
    // The outcome is kFailed in each combination; withholding changes only where the reason goes.
    EXPECT_EQ(performSwitch(map, "maps/m.mp", *info, args, "/gl x", err, c.withholding ? &withheld : nullptr),
              SwitchOutcome::kFailed);
    // The pending signal is process-wide state, so it is cleared before the checks and cannot leak
    // into the next round or another test.
    clearPendingSignal();
    const bool left = c.pending && c.withholding;
    // A withheld failure leaves no line on the stream, so the search gives npos; a reported one
    // starts at 0 and leaves `withheld` empty.
    EXPECT_EQ(err.str().rfind("sectormap: /gl x: ", 0), left ? std::string::npos : 0u) << err.str();
    EXPECT_EQ(withheld.empty(), !left) << withheld;
  }
}

}  // namespace

namespace {

// What an import finds when it is given another kind of picture, made by
// ImageMagick: the format by name, and the switch that reads it or how to
// get one that does.
TEST(OperationsTest, RefusalsNameTheFormatFoundAndWhatReadsIt) {
  // The pictures come from an external program, so without it the test is skipped rather than
  // failed.
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's convert is not installed";
  TempDir dir;
  // `made` may carry a prefix such as "PNG24:" that forces the format and depth; the file on disk
  // still has the plain `name`.
  struct Picture {
    const char* name;
    const char* made;  // ImageMagick's output name
  } pictures[] = {
      {"t.tif", "t.tif"}, {"j.jpg", "j.jpg"}, {"x.exr", "x.exr"}, {"g.gif", "g.gif"},
      {"c.png", "PNG24:c.png"}, {"gray8.bmp", "BMP3:gray8.bmp"}, {"h.bmp", "BMP3:h.bmp"},
  };
  for (const Picture& p : pictures) {
    // A gradient in colour, except the gray BMP of 8 bits a pixel.
    const std::string picture = std::string(p.name) == "gray8.bmp" ? "gradient: -colorspace Gray -type Palette"
                                                                   : "gradient:red-blue -type TrueColor";
    // Changing into the directory first lets `made` stay a bare name, with its format prefix in
    // front and no path to join to it.
    const std::string command =
        "cd '" + dir.path() + "' && convert -size 65x65 " + picture + " " + p.made + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  TerrainMap map;
  std::string why;
  ASSERT_EQ(generateMap(map, MapGeneratorOptions{}).reason(), "");
  // Text shared by several expected messages, kept once so that the cases differ only in what they
  // test.
  const std::string kConvertBmp = "and water is read from a 24-bit BMP only (ImageMagick: \"convert in.png BMP3:out.bmp\")";
  const std::string kGimp = "GIMP: for a grayscale image first Image > Mode > RGB, then export with \"Do not write "
                            "color space information\" checked)";
  // Each case pairs a switch with a picture it cannot take, and `message` is the part of the
  // failure line that must appear. The gray BMP given to "/gw" ends in a newline to pin the end of
  // the line: the hint about "/gl16" that "/gl" adds there must not follow.
  struct Case {
    const char* switchName;
    const char* file;
    std::string message;
  } cases[] = {
      {"/gl", "t.tif", "not a BMP file; the file is a TIFF image: \"/glw\" reads those"},
      {"/gl", "x.exr", "not a BMP file; the file is an OpenEXR image: \"/glw\" reads those"},
      {"/gl", "j.jpg", "the file is a JPEG image; no switch reads those: convert it to a 24-bit BMP or a grayscale PNG"},
      {"/gl", "c.png", "the file is a PNG image: \"/gl16\" reads those (grayscale), without loss"},
      {"/gw", "c.png", "the file is a PNG image, " + kConvertBmp},
      {"/gw", "t.tif", "the file is a TIFF image, " + kConvertBmp},
      {"/gl16", "t.tif", "the file is a TIFF image (\"/glw\" reads those), and its name does not end in .r16"},
      {"/gl16", "x.exr", "the file is an OpenEXR image (\"/glw\" reads those)"},
      {"/gl16", "g.gif", "the file is a GIF image, which no switch reads: convert it to a 16-bit grayscale PNG"},
      {"/gl16", "j.jpg", "the file is a JPEG image, which no switch reads"},
      {"/gl16", "h.bmp", "the file is a BMP file (\"/gl\" reads those)"},
      {"/gl16", "c.png", "the PNG is an RGB image (colour type 2); heights must be grayscale"},
      // GIMP and ImageMagick keep a grayscale image at 8 bits a pixel.
      {"/gl", "gray8.bmp", "bits per pixel is 8, only 24 is accepted (a palette or grayscale image); save as a 24-bit "
                           "BMP (ImageMagick: prefix the output file with BMP3:, as in \"convert in.png BMP3:out.bmp\"; " +
                           kGimp + ", or give the heights to \"/gl16\", which takes a PNG without loss"},
      {"/gw", "gray8.bmp", "bits per pixel is 8, only 24 is accepted (a palette or grayscale image); save as a 24-bit "
                           "BMP (ImageMagick: prefix the output file with BMP3:, as in \"convert in.png BMP3:out.bmp\"; " +
                           kGimp + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.switchName) + " " + c.file);
    std::vector<std::string> args = {dir.file(c.file)};
    // "/gw" needs two more arguments after the file, the first being the water id; valid numbers
    // keep the picture the only reason to fail.
    if (std::string(c.switchName) == "/gw") args.insert(args.end(), {"1", "0"});
    SwitchOutcome outcome;
    const std::string err = perform(map, c.switchName, args, &outcome);
    EXPECT_EQ(outcome, SwitchOutcome::kFailed);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // "/gl16" reads heights, so suggesting it to someone importing water would mislead, whatever
    // the picture's format.
    if (std::string(c.switchName) == "/gw") {
      EXPECT_EQ(err.find("/gl16"), std::string::npos) << err;
    }
  }
}

}  // namespace
