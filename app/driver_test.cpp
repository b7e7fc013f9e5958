#include "app/driver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

#include "app/command_line.h"
#include "app/operations.h"
#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "map/map_files.h"
#include "platform/interrupt.h"
#include "platform/progress.h"
#include "testing/map_generator.h"
#include "testing/test_maps.h"
#include "testing/test_files.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

RunResult run(std::vector<std::string> args, DiagnosticsTerminal terminal = {}) {
  args.insert(args.begin(), "sectormap");
  ArgumentVector argv(args);
  std::ostringstream out, err;
  int status = runSectormap(argv.count(), argv.data(), out, err, terminal);
  return {status, out.str(), err.str()};
}

std::string echo(const std::vector<std::string>& args) {
  std::string s;
  for (size_t i = 0; i < args.size(); ++i) s += "Param " + std::to_string(i + 1) + ": " + args[i] + "\n";
  return s;
}

// Expects `err` to hold one line for each of `begins`, in order, each
// beginning with its text (a text ending in a newline is the whole line):
// which failures were reported, and nothing else.
void expectLines(const std::string& err, const std::vector<std::string>& begins) {
  std::vector<std::string> told;
  for (size_t at = 0; at < err.size();) {
    const size_t end = err.find('\n', at);
    told.push_back(end == std::string::npos ? err.substr(at) : err.substr(at, end + 1 - at));
    at = end == std::string::npos ? err.size() : end + 1;
  }
  ASSERT_EQ(told.size(), begins.size()) << err;
  for (size_t i = 0; i < told.size(); ++i) {
    EXPECT_TRUE(told[i].ends_with('\n')) << told[i];
    EXPECT_TRUE(told[i].starts_with(begins[i])) << "line " << i + 1 << ": " << told[i] << "expected to begin with: "
                                                << begins[i];
  }
}

std::string writeLake(const std::string& path);

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MapGeneratorOptions options;
    options.sectorsX = 2;
    options.sectorsY = 2;
    options.waterShare = 1.0;
    mapPath = saveGeneratedMap(options, dir.path(), "m");
  }

  void TearDown() override { setProgressClock(nullptr); }

  RunResult runOnMap(std::vector<std::string> switches, DiagnosticsTerminal terminal = {}) {
    switches.insert(switches.begin(), mapPath);
    RunResult r = run(switches, terminal);
    const bool quiet = std::find(switches.begin() + 1, switches.end(), "/quiet") != switches.end();
    EXPECT_EQ(r.out, quiet ? "" : echo(switches));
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
  const std::string header = dir.file("nothing.mp");
  expectLines(r.err, {"sectormap: cannot load map " + header + " (code 1): cannot open header file '" + header + "': "});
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
  EXPECT_EQ(r.err,
            "sectormap: ignoring unknown argument '/SAVE' (switch names are case-sensitive: did you mean /save?)\n"
            "sectormap: ignoring unknown argument 'junk'\n");
  EXPECT_TRUE(fileExists(dir.file("o/n.mp")));
}

TEST_F(DriverTest, DashedSwitchNamesAreSkippedWithTheHint) {
  RunResult r = runOnMap({"-gl", "--gl", "-el"});
  EXPECT_EQ(r.err,
            "sectormap: ignoring unknown argument '-gl' (switch names start with '/': did you mean /gl?)\n"
            "sectormap: ignoring unknown argument '--gl' (switch names start with '/': did you mean /gl?)\n"
            "sectormap: ignoring unknown argument '-el' (switch names start with '/': did you mean /el?)\n");
}

TEST_F(DriverTest, EveryFailingOperationStillExitsZero) {
  RunResult r = runOnMap({"/gl", dir.file("none.bmp"), "/gw", dir.file("none.bmp"), "1", "2", "/el",
                          dir.file("no/dir/x.bmp"), "/ew", dir.file("no/dir/y.bmp"), "-1", "/save",
                          dir.file("no/dir/"), "n"});
  EXPECT_EQ(r.status, 0);
  const std::string noDir = "target directory '" + dir.file("no/dir") + "' does not exist or is not a directory\n";
  expectLines(r.err, {"sectormap: /gl " + dir.file("none.bmp") + ": cannot open: ",
                      "sectormap: /gw " + dir.file("none.bmp") + " 1 2: cannot open: ",
                      "sectormap: /el " + dir.file("no/dir/x.bmp") + ": cannot create: " + noDir,
                      "sectormap: /ew " + dir.file("no/dir/y.bmp") + " -1: cannot create: " + noDir,
                      "sectormap: /save " + dir.file("no/dir/") + " n: " + noDir});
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

namespace {

// Runs a command in a directory, then puts the working directory back.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST_F(DriverTest, LoneHelpOrVersionAnswersOnStdoutWithoutTheEcho) {
  int count = 0;
  const SwitchInfo* table = switchTable(&count);
  for (const char* flag : {"--help", "-h"}) {
    RunResult r = run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: sectormap MAP.mp", 0), 0u) << r.out;
    for (int i = 0; i < count; ++i) {
      // Appended, not " " + names: GCC 12 at -O3 warns falsely about that.
      std::string arguments;
      if (!table[i].argumentNames().empty()) arguments.append(" ").append(table[i].argumentNames());
      std::string entry = std::string("\n  ") + table[i].name + arguments + "\n      " + table[i].meaning + "\n";
      EXPECT_NE(r.out.find(entry), std::string::npos) << entry;
    }
    EXPECT_NE(r.out.find("\nExample:\n  sectormap "), std::string::npos);
    EXPECT_NE(r.out.find("standard error"), std::string::npos);
    std::istringstream text(r.out);
    for (std::string line; std::getline(text, line);) EXPECT_LE(line.size(), 80u) << line;
  }
  RunResult version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "sectormap " SECTORMAP_VERSION "\n");
  EXPECT_EQ(version.err, "");
  // Without any argument the same usage comes on standard error, with
  // status 1: that run was a mistake, not a question.
  RunResult none = run({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, run({"--help"}).out);
}

TEST_F(DriverTest, HelpNamesTheMapWhenSuchAFileExistsOrMoreFollows) {
  RunResult more = run({"--help", "/rw"});
  EXPECT_EQ(more.out, echo({"--help", "/rw"}));
  EXPECT_EQ(more.err.rfind("sectormap: cannot load map --help", 0), 0u) << more.err;

  ASSERT_TRUE(writeBytes(dir.file("--version"), {1, 2, 3}));
  ASSERT_TRUE(writeBytes(dir.file("-h"), {1, 2, 3}));
  InDirectory here(dir.path());
  for (const char* flag : {"--version", "-h"}) {
    RunResult r = run({flag});
    EXPECT_EQ(r.status, 0);
    expectLines(r.err, {std::string("sectormap: cannot load map ") + flag + " (code 3): header file '" + flag +
                            "' does not begin with the map magic 72 F6 4A CE\n"});
  }
}

// What a run wrote on its diagnostics stream, taken apart: the progress
// lines drawn, the diagnostic lines, and whether every progress line was
// erased before a diagnostic and at the end.
struct ErrStream {
  std::vector<std::string> progress;
  std::string diagnostics;
  bool clean = true;
};

ErrStream parseErr(const std::string& s) {
  ErrStream e;
  bool shown = false;
  for (size_t i = 0; i < s.size();) {
    bool returned = s[i] == '\r';
    bool cleared = returned && s.compare(i + 1, 3, "\033[K") == 0;
    size_t start = i + (cleared ? 4 : returned ? 1 : 0);
    size_t end = std::min(s.find_first_of("\r\n", start), s.size());
    std::string text = s.substr(start, end - start);
    if (end < s.size() && s[end] == '\n') {
      // A diagnostic must start on a line no progress is drawn on.
      if (returned && !cleared) e.clean = false;
      if (!returned && shown) e.clean = false;
      e.diagnostics += text + "\n";
      shown = false;
      i = end + 1;
    } else {
      if (!returned) e.clean = false;  // text left without its end of line
      if (!text.empty()) e.progress.push_back(text);
      shown = !text.empty();
      i = end;
    }
  }
  if (shown) e.clean = false;
  return e;
}

bool isProgressLine(const std::string& line) {
  size_t colon = line.rfind(": ");
  if (colon == std::string::npos || colon == 0) return false;
  unsigned long long percent = 0, done = 0, total = 0;
  char unit[32] = {};
  char tail = 0;
  int got = std::sscanf(line.c_str() + colon, ": %llu%% (%llu/%llu %31[a-z ])%c", &percent, &done, &total, unit, &tail);
  return got == 4 && done <= total && percent == (total == 0 ? 100 : done * 100 / total);
}

// Every reading is a second after the one before, so every chance to draw
// a progress line is taken, even on a tiny map.
std::atomic<int64_t> gTicks{0};
int64_t aSecondPerReading() { return gTicks += 1'000'000'000; }

TEST_F(DriverTest, ProgressIsDrawnOnlyOnATerminalAndErasedBeforeEveryDiagnostic) {
  setProgressClock(aSecondPerReading);
  fs::create_directory(dir.file("o"));
  std::vector<std::string> switches = {"/el", dir.file("h.bmp"), "/gl", dir.file("h.bmp"), "/gl",
                                       dir.file("none.bmp"), "/ew", dir.file("w.bmp"), "-1", "/gw",
                                       dir.file("w.bmp"), "1", "0", "/save", dir.file("o/"), "n"};
  RunResult plain = runOnMap(switches);
  expectLines(plain.err, {"sectormap: /gl " + dir.file("none.bmp") + ": cannot open: "});
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);

  RunResult shown = runOnMap(switches, {true, 80});
  ErrStream e = parseErr(shown.err);
  EXPECT_TRUE(e.clean) << shown.err;
  EXPECT_EQ(e.diagnostics, plain.err);
  ASSERT_FALSE(e.progress.empty());
  bool loading = false, saving = false;
  for (const std::string& line : e.progress) {
    EXPECT_TRUE(isProgressLine(line)) << line;
    EXPECT_LE(line.size(), 79u) << line;
    loading = loading || line.rfind("loading ", 0) == 0;
    saving = saving || line.rfind("saving ", 0) == 0;
  }
  EXPECT_TRUE(loading);
  EXPECT_TRUE(saving);
}

// "/quiet" hides the progress line on a terminal, not the diagnostics; the
// compression of an OpenEXR export shows its progress like the rest.
TEST_F(DriverTest, QuietHidesTheProgressLineAndEveryLongStepShowsIt) {
  setProgressClock(aSecondPerReading);
  fs::create_directory(dir.file("o"));
  const std::vector<std::string> switches = {"/heightscale", "64", "/elw", dir.file("w.exr"), "/gl",
                                             dir.file("none.bmp"), "/save", dir.file("o/"), "n"};
  RunResult shown = runOnMap(switches, {true, 80});
  ErrStream e = parseErr(shown.err);
  EXPECT_TRUE(e.clean) << shown.err;
  const auto drawn = [&](const char* what) {
    return std::any_of(e.progress.begin(), e.progress.end(), [&](const std::string& l) { return l.rfind(what, 0) == 0; });
  };
  EXPECT_TRUE(drawn("compressing the OpenEXR image: "));
  EXPECT_TRUE(drawn("saving n.mp: "));
  std::vector<std::string> quiet = switches;
  quiet.insert(quiet.begin() + 2, "/quiet");
  RunResult hidden = runOnMap(quiet, {true, 80});
  EXPECT_EQ(hidden.err.find('\r'), std::string::npos) << hidden.err;
  EXPECT_EQ(hidden.err, e.diagnostics);
}

TEST_F(DriverTest, StdoutIsOnlyTheEchoForEverySwitch) {
  setProgressClock(aSecondPerReading);
  fs::create_directory(dir.file("o"));
  ASSERT_EQ(runOnMap({"/el", dir.file("h.bmp"), "/el16", dir.file("h.pgm"), "/elw", dir.file("h.tif")}).err, "");
  const std::string lake = writeLake(dir.file("lake.bmp"));
  int count = 0;
  const SwitchInfo* table = switchTable(&count);
  for (int i = 0; i < count; ++i) {
    // Arguments the switch can work with, from the names it gives them.
    std::vector<std::string> switches = {table[i].name};
    std::istringstream names(table[i].argumentNames());
    int k = 0;
    for (std::string name; names >> name; ++k) {
      const SwitchArgument& argument = table[i].arguments[k];
      if (name.find("ID") != std::string::npos || name.find("INDEX") != std::string::npos || name.size() == 1) {
        switches.push_back("1");  // also the counts of vertices X, Y, W, H of a region
      } else if (name == "MODE" && argument.kind == ArgumentKind::kWord) {
        // A word it takes other than the first, which is its default.
        std::istringstream words(argument.extensions);
        std::string word;
        words >> word >> word;
        switches.push_back(word);
      } else if (name == "NAME") {
        switches.push_back("n");
      } else if (name == "TARGET") {
        switches.push_back(dir.file("o/"));
      } else if (name == "S") {
        switches.push_back("64");
      } else if (name == "PATH") {
        switches.push_back(dir.file("h.tif"));
      } else if (name.find(".json") != std::string::npos) {
        switches.push_back(dir.file("i.json"));
      } else if (name.find(".png") != std::string::npos) {
        switches.push_back(dir.file("p.png"));
      } else if (name == "[SIDE]") {
        switches.push_back("16");
      } else if (table[i].name == std::string("/gw")) {
        switches.push_back(lake);
      } else {
        switches.push_back(dir.file(name.find("IMAGE") != std::string::npos ? "h.pgm" : "h.bmp"));
      }
    }
    ASSERT_EQ(static_cast<int>(switches.size()), table[i].argumentCount() + table[i].optionalNumberCount() + 1)
        << table[i].name;
    for (bool terminal : {false, true}) {
      RunResult r = runOnMap(switches, {terminal, 80});
      EXPECT_EQ(r.status, 0) << table[i].name;
      ErrStream e = parseErr(r.err);
      EXPECT_TRUE(e.clean) << table[i].name << ": " << r.err;
      EXPECT_EQ(e.diagnostics, "") << table[i].name;
      if (!terminal) {
        EXPECT_EQ(r.err, "") << table[i].name;
      }
    }
  }
}

// A stream whose every write fails as a write to a pipe without a reader.
class ClosedPipeBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override {
    errno = EPIPE;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize) override {
    errno = EPIPE;
    return 0;
  }
};

TEST_F(DriverTest, FailedEchoIsReportedOnceAndTheSwitchesStillRun) {
  ArgumentVector argv({"sectormap", mapPath, "/rw", "/save", dir.path() + "/", "saved"});
  ClosedPipeBuffer closed;
  std::ostream out(&closed);
  std::ostringstream err;
  EXPECT_EQ(runSectormap(argv.count(), argv.data(), out, err), 0);
  EXPECT_EQ(err.str(), "sectormap: cannot write the arguments to standard output: " + std::string(std::strerror(EPIPE)) +
                           "\n");
  EXPECT_TRUE(fileExists(dir.file("saved.mp")));
  EXPECT_TRUE(fileExists(dir.file("saved001001.sec")));
}

// The progress clock of a run on a terminal, which raises a signal at one
// of its readings: readings are taken as each operation starts and as it
// goes, so a reading is a moment of the run that a test can pick.
std::atomic<int> clockReadings{0};
std::atomic<int> signalAtReading{-1};
std::atomic<int> signalToRaise{0};

int64_t signallingClock() {
  if (clockReadings.fetch_add(1) == signalAtReading.load()) setPendingSignal(signalToRaise.load());
  return 0;  // the progress line is never due
}

// A termination signal ends the run after the step it arrived in, with one
// line and 128 + the signal's number; the switches after it are not
// performed. A step that can stop early (the load, a file being written)
// does, and the line tells why.
TEST_F(DriverTest, SignalEndsTheRunAfterTheStepItArrivedIn) {
  const std::string heights = dir.file("h.bmp"), bitmap = dir.file("e.bmp");
  ASSERT_EQ(runOnMap({"/el", heights}).status, 0);
  setProgressClock(signallingClock);
  const DiagnosticsTerminal terminal{true, 80};
  clockReadings = 0;
  runOnMap({}, terminal);
  const int loadReadings = clockReadings.load();
  clockReadings = 0;
  runOnMap({"/gl", heights}, terminal);
  const int importReadings = clockReadings.load() - loadReadings;
  ASSERT_GT(loadReadings, 0);
  ASSERT_GT(importReadings, 0);
  struct Case {
    int signal;
    int reading;
    std::string step;  // the line names it, and why it stopped when it did
    std::string end;   // whether it completed, and what that means
  };
  const Case cases[] = {
      {SIGINT, 0, "loading map " + mapPath + ": the load stopped before every sector file was read; ",
       "; it did not complete (the map did not load), nothing after it ran; the run ends here\n"},
      {SIGTERM, 0, "loading map " + mapPath + ": the load stopped before every sector file was read; ",
       "; it did not complete (the map did not load), nothing after it ran; the run ends here\n"},
      {SIGHUP, loadReadings, "/gl " + heights + "; ",
       "; it had completed (the map in memory took it), nothing after it ran; the run ends here\n"},
      {SIGTERM, loadReadings + importReadings, "/el " + bitmap + ": ",
       "; it did not complete (its file was not written), nothing after it ran; the run ends here\n"},
  };
  for (const Case& c : cases) {
    const std::string reason = interruptionReason(c.signal);
    SCOPED_TRACE(reason + " at clock reading " + std::to_string(c.reading));
    clockReadings = 0;
    signalAtReading = c.reading;
    signalToRaise = c.signal;
    RunResult r = runOnMap({"/gl", heights, "/el", bitmap, "/save", dir.path() + "/", "saved"}, terminal);
    clearPendingSignal();
    EXPECT_EQ(r.status, 128 + c.signal);
    expectLines(r.err, {"sectormap: " + reason + ": " + c.step});
    EXPECT_TRUE(r.err.ends_with("; the run ends here\n")) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.end)) << r.err;
    EXPECT_FALSE(fileExists(bitmap));
    EXPECT_FALSE(fileExists(dir.file("saved.mp")));
  }
  signalAtReading = -1;
}

}  // namespace

namespace {

// An image of another size than the vertex grid is imported, with one
// warning line for each import of a picture.
TEST_F(DriverTest, ImportsOfAnotherSizeWarnOnce) {
  RgbImage small;
  resizeImage(small, 10, 65);
  std::string err;
  ASSERT_EQ(writeBmp(small, dir.file("small.bmp"), &err), 0) << err;
  ASSERT_TRUE(writeBytes(dir.file("small.pgm"), {'P', '5', ' ', '1', ' ', '1', ' ', '2', '5', '5', ' ', 9}));
  RunResult r = runOnMap({"/gl", dir.file("small.bmp"), "/gl16", dir.file("small.pgm"), "/gw", dir.file("small.bmp"),
                          "1", "0", "/el16", dir.file("same.png"), "/gl16", dir.file("same.png")});
  EXPECT_EQ(r.status, 0);
  const std::string grid = "the map's vertex grid 65 x 65";
  EXPECT_EQ(withoutLinesHolding(r.err, kWaterLevelWarning),
            "sectormap: warning: /gl " + dir.file("small.bmp") + ": the image is 10 x 65 pixels, " + grid +
                       ": only vertex columns 0 to 9 of rows 0 to 64 taken from it\n"
                       "sectormap: warning: /gl16 " + dir.file("small.pgm") + ": the image is 1 x 1 pixels, " + grid +
                       ": only vertex columns 0 to 0 of rows 0 to 0 taken from it\n"
                       "sectormap: warning: /gl16 " + dir.file("small.pgm") + ": the image holds 8-bit samples (at "
                       "most 255), so the heights come in steps of 256 (terraces); for exact heights give a 16-bit "
                       "image (ImageMagick: -depth 16)\n"
                       "sectormap: warning: /gw " + dir.file("small.bmp") + " 1 0: the image is 10 x 65 pixels, " +
                       grid + ": only vertex columns 0 to 9 of rows 0 to 64 taken from it\n"
                       "sectormap: warning: /gw " + dir.file("small.bmp") + " 1 0: no pure-blue pixel (red 0, green "
                       "0, blue 1 to 255) where the bitmap covers the map: no water written\n");
}

nlohmann::json readJson(const std::string& path) {
  std::vector<uint8_t> bytes = readBytes(path);
  nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << path;
  return doc;
}

std::vector<int> waterIdsOf(const nlohmann::json& doc) {
  std::vector<int> ids;
  for (const auto& entry : doc["water"]["ids"]) ids.push_back(entry["id"].get<int>());
  return ids;
}

// A bitmap of the map's size with a pure-blue square of 4 x 4 pixels.
std::string writeLake(const std::string& path) {
  RgbImage image;
  resizeImage(image, 65, 65);
  for (uint32_t y = 40; y < 44; ++y)
    for (uint32_t x = 10; x < 14; ++x) image.row(y)[3 * x] = 150;
  std::string err;
  EXPECT_EQ(writeBmp(image, path, &err), 0) << err;
  return path;
}

TEST_F(DriverTest, InfoDescribesTheMapAsItStandsAtItsSwitch) {
  const std::string lake = writeLake(dir.file("lake.bmp"));
  RunResult r = runOnMap({"/info", dir.file("a.json"), "/rw", "/info", dir.file("b.json"), "/gw", lake, "9", "1",
                          "/info", dir.file("c.json")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  nlohmann::json a = readJson(dir.file("a.json")), b = readJson(dir.file("b.json")), c = readJson(dir.file("c.json"));
  EXPECT_EQ(a["headerPath"], mapPath);
  EXPECT_EQ(a["baseName"], "m");
  EXPECT_EQ(a["water"]["sectorsWithWater"], 4);
  EXPECT_FALSE(waterIdsOf(a).empty());
  // "/rw" leaves no id, though the water data stays in memory.
  EXPECT_EQ(b["water"]["sectorsWithWater"], 0);
  EXPECT_TRUE(waterIdsOf(b).empty());
  EXPECT_EQ(b["ground"], a["ground"]);
  // The lake lies in sector (0, 1) alone and stamps 2 x 2 tiles.
  EXPECT_EQ(c["water"]["sectorsWithWater"], 1);
  std::vector<int> ids = waterIdsOf(c);
  auto lakeEntry = std::find(ids.begin(), ids.end(), 9);
  ASSERT_NE(lakeEntry, ids.end());
  const nlohmann::json& entry = c["water"]["ids"][lakeEntry - ids.begin()];
  EXPECT_EQ(entry["tileCount"], 4);
  EXPECT_EQ(entry["sectorCount"], 1);
  EXPECT_EQ(entry["minX"], 10);
  EXPECT_EQ(entry["minY"], 40);
  EXPECT_EQ(entry["maxX"], 13);
  EXPECT_EQ(entry["maxY"], 43);
  EXPECT_EQ(entry["lowestHeight"], 150 * 256);
  EXPECT_EQ(entry["highestHeight"], 150 * 256);
}

TEST_F(DriverTest, StrictMakesEveryKindOfFailureExitThree) {
  const std::string lake = writeLake(dir.file("lake.bmp"));
  const std::string small = dir.file("small.bmp");
  RgbImage image;
  resizeImage(image, 10, 3);
  std::string why;
  ASSERT_EQ(writeBmp(image, small, &why), 0) << why;
  fs::create_directories(dir.file("o/sub"));
  struct Case {
    std::vector<std::string> switches;
    int strictStatus;
  } cases[] = {
      {{}, 0},
      {{"/rw", "/info", dir.file("i.json"), "/save", dir.file("o/"), "n"}, 0},
      // Warnings only: a clamped id, a save into the directory above one.
      {{"/gw", lake, "99999999999", "-99999999999"}, 0},
      {{"/save", dir.file("o/sub"), "n"}, 0},
      {{"/gl", small}, 0},  // a bitmap of another size than the map
      // Failures.
      {{"junk"}, 3},
      {{"/gl"}, 3},
      {{"/gw", lake, "1"}, 3},
      {{"/gl", dir.file("none.bmp")}, 3},
      {{"/gw", dir.file("none.bmp"), "1", "2"}, 3},
      {{"/el", dir.file("no/dir/x.bmp")}, 3},
      {{"/ew", dir.file("w.bmp"), "2147483648"}, 3},
      {{"/ew", dir.file("no/dir/w.bmp"), "1"}, 3},
      {{"/el16", dir.file("no/dir/x.pgm")}, 3},
      {{"/info", dir.file("no/dir/i.json")}, 3},
      {{"/save", dir.file("no/dir/"), "n"}, 3},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.switches) label += " " + a;
    RunResult plain = runOnMap(c.switches);
    EXPECT_EQ(plain.status, 0) << label;
    // At the end, "/strict" would give a switch that lacks arguments one.
    const bool lacking = c.switches.size() == 1 || (c.switches.size() == 3 && c.switches[0] == "/gw");
    for (size_t at : {size_t{0}, c.switches.size()}) {
      if (at > 0 && lacking) continue;
      std::vector<std::string> switches = c.switches;
      switches.insert(switches.begin() + static_cast<std::ptrdiff_t>(at), "/strict");
      RunResult strict = runOnMap(switches);
      EXPECT_EQ(strict.status, c.strictStatus) << label << ", /strict at " << at << ": " << strict.err;
      // A failure says so on a line of its own; a warning says "warning:".
      std::istringstream lines(strict.err);
      bool failureLine = false;
      for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("sectormap: ", 0), 0u) << line;
        failureLine = failureLine || line.rfind("sectormap: warning: ", 0) != 0;
      }
      EXPECT_EQ(failureLine, c.strictStatus != 0) << label << ": " << strict.err;
    }
  }
}

TEST_F(DriverTest, StrictCountsWhereverItStandsAfterTheMapPath) {
  // As the bitmap of "/gl" it is still "/strict", and that bitmap is missing.
  EXPECT_EQ(runOnMap({"/gl", "/strict"}).status, 3);
  // The map path itself does not count.
  RunResult r = run({"/strict"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("cannot load map /strict"), std::string::npos);
  // A map that does not load.
  EXPECT_EQ(run({dir.file("none.mp"), "/strict"}).status, 3);
  EXPECT_EQ(run({dir.file("none.mp"), "/rw"}).status, 0);
  EXPECT_EQ(run({dir.file("none.mp"), "/STRICT"}).status, 0);
}

}  // namespace

namespace {

// Every file an export or a save would write through a link replaces the
// link, keeps what it pointed to, and says so in one warning line.
TEST_F(DriverTest, LinksAtOutputNamesAreReplacedWithAWarning) {
  const std::vector<uint8_t> kept = {7, 7, 7};
  ASSERT_TRUE(writeBytes(dir.file("kept"), kept));
  for (const char* name : {"g.bmp", "w.bmp", "h.pgm", "h.png", "h.r16", "n.mp"})
    fs::create_symlink(dir.file("kept"), dir.file(name));
  const std::vector<std::vector<std::string>> switches = {
      {"/el", dir.file("g.bmp")}, {"/ew", dir.file("w.bmp"), "-1"}, {"/el16", dir.file("h.pgm")},
      {"/el16", dir.file("h.png")}, {"/el16", dir.file("h.r16")}, {"/save", dir.path() + "/", "n"}};
  for (const auto& s : switches) {
    SCOPED_TRACE(s[0] + " " + s[1]);
    const std::string link = s[0] == "/save" ? dir.file("n.mp") : s[1];
    RunResult r = runOnMap(s);
    std::string what;
    for (const std::string& a : s) what += (what.empty() ? "" : " ") + a;
    EXPECT_EQ(r.err, "sectormap: warning: " + what + ": '" + link +
                         "' was a symbolic link; it was replaced by the new file, the link's target is untouched\n");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(readBytes(dir.file("kept")), kept);
  }
}

}  // namespace

namespace {

// Each warning is a line of its own, for the load as for a switch: here a
// load that finds a file no journal at the journal name of earlier versions
// and undoes an interrupted save of its map (whose journal was cut off before
// anything was made; a staging directory no journal names stays), and an
// export that removes a killed export's temporary and replaces a link.
TEST_F(DriverTest, EveryWarningIsALineOfItsOwn) {
  ASSERT_TRUE(writeBytes(dir.file(".smtmp-journal"), {'n', 'o'}));
  ASSERT_TRUE(writeBytes(dir.file(".smtmp-journal-m"), {}));
  const std::string staging = dir.file(".smtmp-staging-00000000000000aa");
  fs::create_directory(staging);
  fs::permissions(staging, fs::perms::owner_all);
  fs::create_symlink(dir.file("m.mp"), staging + "/x");
  ASSERT_TRUE(writeBytes(dir.file("kept"), {7}));
  fs::create_symlink(dir.file("kept"), dir.file("g.bmp"));
  ASSERT_TRUE(writeBytes(dir.file(".smtmp-" + std::to_string(::geteuid()) + "-g.bmp"), {1}));
  RunResult r = runOnMap({"/el", dir.file("g.bmp")});
  const std::string load = "sectormap: warning: loading " + mapPath + ": ";
  const std::string exported = "sectormap: warning: /el " + dir.file("g.bmp") + ": ";
  EXPECT_EQ(r.err, load + "ignoring '.smtmp-journal' in '" + dir.path() + "': it is not a journal of this tool\n" +
                       load + "removed the files of an interrupted save in '" + dir.path() +
                       "'; the files there are as they were before it\n" + exported + "removed '" +
                       dir.file(".smtmp-" + std::to_string(::geteuid()) + "-g.bmp") +
                       "', which an interrupted write of 'g.bmp' left\n" + exported + "'" + dir.file("g.bmp") +
                       "' was a symbolic link; it was replaced by the new file, the link's target is untouched\n");
  EXPECT_TRUE(fs::is_symlink(staging + "/x"));
}

}  // namespace

namespace {

// "/heightscale" applies to the world-height switches after it; their
// warnings and failures come as one line each.
TEST_F(DriverTest, HeightScaleSetsTheUnitsOfTheWorldSwitchesAfterIt) {
  const std::string pfm = dir.file("w.pfm");
  RunResult r = runOnMap({"/heightscale", "1", "/elw", pfm, "/heightscale", "0.5", "/glw", pfm, "/heightscale", "0",
                          "/elw", dir.file("w.png"), "/strict"});
  EXPECT_EQ(r.status, kStrictFailureStatus);
  std::istringstream lines(withoutLinesHolding(r.err, kWaterLevelWarning));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line.rfind("sectormap: warning: /glw " + pfm + ": heights from ", 0), 0u) << line;
  EXPECT_NE(line.find("; the map holds 0 to 0.5 (heightScale 0.5): "), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 16), "vertices clamped") << line;
  ASSERT_TRUE(std::getline(lines, line));
  // Under "/strict" the refused setting ends the run: "/elw" does not run.
  EXPECT_EQ(line, "sectormap: /heightscale 0: height scale '0' is not above 0; \"/heightscale\" takes a finite number "
                  "above 0 (world height = height x heightScale / 65536)" + std::string(kStrictEnd));
  EXPECT_FALSE(std::getline(lines, line));
  EXPECT_FALSE(fileExists(dir.file("w.png")));
}

}  // namespace

namespace {

// A 65 x 65 bitmap of black pixels and these few.
std::string writePixels(const std::string& path, const std::vector<std::array<uint32_t, 5>>& pixels) {
  RgbImage image;
  resizeImage(image, 65, 65);
  for (const auto& [x, y, r, g, b] : pixels) {
    uint8_t* at = image.row(y) + 3 * x;
    at[0] = static_cast<uint8_t>(b), at[1] = static_cast<uint8_t>(g), at[2] = static_cast<uint8_t>(r);
  }
  std::string err;
  EXPECT_EQ(writeBmp(image, path, &err), 0) << err;
  return path;
}

// What "/gw" and "/ew" did not do as their arguments say is told, one line
// each; what is written stays as the rules make it, and only an argument that
// is no integer fails the run under "/strict".
TEST_F(DriverTest, WaterSwitchesTellWhatTheyDidNotDo) {
  const std::string lake = writeLake(dir.file("lake.bmp"));
  const std::string black = writePixels(dir.file("black.bmp"), {});
  const std::string brushed =
      writePixels(dir.file("brushed.bmp"), {{3, 3, 10, 20, 200}, {4, 3, 10, 20, 200}, {5, 3, 1, 0, 9}});
  struct Case {
    std::vector<std::string> switches;
    std::vector<std::string> lines;  // the warnings, in order
    bool unchanged;                  // the saved map is the loaded one
    int strictStatus;
  } cases[] = {
      {{"/gw", black, "1", "0"},
       {"no pure-blue pixel (red 0, green 0, blue 1 to 255) where the bitmap covers the map: no water written"},
       true, 0},
      {{"/gw", brushed, "1", "0"},
       {"no pure-blue pixel (red 0, green 0, blue 1 to 255) where the bitmap covers the map: no water written; 3 "
        "pixels are near-blue (such as rgb(10,20,200)), which is not water: paint water with red 0 and green 0"},
       true, 0},
      {{"/gw", lake, "40000", "0"}, {"water id 40000 is stored as 40000, which means no water"}, false, 0},
      {{"/gw", lake, "70000", "0"}, {"water id 70000 is stored as 4464, its low 16 bits"}, false, 0},
      {{"/gw", lake, "-5", "0"}, {"water id -5 is negative: taken as 0"}, false, 0},
      {{"/gw", lake, "1", "-3"}, {"tile code index -3 is negative: taken as 0"}, false, 0},
      {{"/gw", lake, "1", "9"}, {"tile code index 9 is past the tile-code table (4 codes): code 0 written"}, false, 0},
      {{"/gw", lake, "1", "3"}, {}, false, 0},
      {{"/gw", lake, "abc", "0"}, {"water id 'abc' is not an integer: taken as 0"}, false, 3},
      {{"/gw", lake, "1", "12x"},
       {"tile code index '12x' is not an integer: taken as 12",
        "tile code index 12 is past the tile-code table (4 codes): code 0 written"},
       false, 3},
      {{"/ew", dir.file("w.bmp"), "777"}, {"no tile has water id 777"}, true, 0},
      {{"/ew", dir.file("w.bmp"), "-1"}, {}, true, 0},
  };
  fs::create_directory(dir.file("o"));
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.switches) what += (what.empty() ? "" : " ") + a;
    SCOPED_TRACE(what);
    for (bool strict : {false, true}) {
      std::vector<std::string> switches = c.switches;
      if (strict) switches.insert(switches.begin(), "/strict");
      switches.insert(switches.end(), {"/save", dir.file("o/"), "n"});
      fs::remove(dir.file("o/n.mp"));
      RunResult r = runOnMap(switches);
      EXPECT_EQ(r.status, strict ? c.strictStatus : 0);
      std::string expected;
      for (const std::string& line : c.lines) {
        // Under "/strict" an argument that is no integer is a failure, told
        // before the import runs: the import and the save after it do not.
        const size_t taken = line.find(" is not an integer: taken as");
        if (strict && taken != std::string::npos) {
          expected = "sectormap: " + what + ": " + line.substr(0, taken) +
                     " is not an integer (digits, with an optional sign)" + kStrictEnd + "\n";
          break;
        }
        expected += std::string("sectormap: ") + "warning: " + what + ": " + line + "\n";
      }
      EXPECT_EQ(r.err, expected);
      if (strict && c.strictStatus != 0) {
        EXPECT_FALSE(fileExists(dir.file("o/n.mp")));
        continue;
      }
      // The lake lies in sector column 0, row 1.
      for (const char* file : {"000001.sec"}) {
        const bool same = readBytes(dir.file(std::string("o/n") + file)) == readBytes(dir.file(std::string("m") + file));
        EXPECT_EQ(same, c.unchanged) << file;
      }
    }
  }
  // A switch name taken as the index is still the setting it names.
  RunResult r = runOnMap({"/gw", lake, "9", "/strict"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "sectormap: /gw " + lake + " 9 /strict: tile code index '/strict' is a switch name, not an "
                   "integer\n");
}

}  // namespace

namespace {

// Each export refuses an extension it does not write, before it makes any
// file, and names those it does; a name without an extension gets its
// first format.
TEST_F(DriverTest, ExportsRefuseExtensionsTheyDoNotWrite) {
  struct Case {
    std::vector<std::string> switches;
    const char* writes;
  } refused[] = {
      {{"/el", dir.file("h.png")}, ".bmp (BMP"},
      {{"/ew", dir.file("w.pgm"), "-1"}, ".bmp (BMP"},
      {{"/el16", dir.file("out.tif")}, ".pgm .png .r16 .raw (PGM"},
      {{"/el16", dir.file("h.bmp")}, ".pgm .png .r16 .raw (PGM"},
      {{"/info", dir.file("i.txt")}, ".json (JSON"},
      {{"/preview", dir.file("p.bmp")}, ".png (PNG"},
      {{"/preview", dir.file("p.jpeg"), "64"}, ".png (PNG"},
  };
  for (const Case& c : refused) {
    std::string what;
    for (const std::string& a : c.switches) what += (what.empty() ? "" : " ") + a;
    SCOPED_TRACE(what);
    std::vector<std::string> switches = c.switches;
    switches.insert(switches.begin(), "/strict");
    RunResult r = runOnMap(switches);
    EXPECT_EQ(r.status, 3);
    const std::string extension = c.switches[1].substr(c.switches[1].rfind('.'));
    EXPECT_EQ(r.err, "sectormap: " + what + ": the name ends in \"" + extension +
                         "\", which this switch does not write; it writes " + c.writes +
                         " for a name without an extension, such as -)\n");
    EXPECT_FALSE(fileExists(c.switches[1]));
  }
  // Any letter case; no extension: the first format.
  RunResult r = runOnMap({"/strict", "/el", dir.file("A.BMP"), "/el16", dir.file("heights"), "/info", dir.file("doc"),
                          "/preview", dir.file("look"), "/el16", dir.file("h.Png")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readBytes(dir.file("A.BMP")).at(0), 'B');
  EXPECT_EQ(readBytes(dir.file("heights")).at(1), '5');  // P5
  EXPECT_EQ(readBytes(dir.file("doc")).at(0), '{');
  EXPECT_EQ(readBytes(dir.file("look")).at(1), 'P');     // \x89PNG
  EXPECT_EQ(readBytes(dir.file("h.Png")).at(1), 'P');
}

// Under "/verbose" each switch that did its work says what, after its
// warnings; a failed one only fails.
TEST_F(DriverTest, VerboseTellsWhatEachSwitchDid) {
  const std::string lake = writeLake(dir.file("lake.bmp"));
  fs::create_directory(dir.file("o"));
  ASSERT_EQ(runOnMap({"/el", dir.file("h.bmp")}).err, "");
  RunResult r = runOnMap({"/gl", dir.file("h.bmp"), "/verbose", "/gw", lake, "7", "2", "/el16", dir.file("h.pgm"),
                          "/preview", dir.file("p.png"), "32", "/info", dir.file("i.json"), "/rw", "/save",
                          dir.file("o/"), "n", "/gl", dir.file("none.bmp")});
  // Each line as it begins; the sizes of compressed files as they come.
  const std::vector<std::string> expected = {
      "sectormap: /gl " + dir.file("h.bmp") + ": 4,225 heights set, normals rebuilt\n",
      "sectormap: /gw " + lake + " 7 2: 16 water vertices in 1 sector, 4 tiles stamped\n",
      "sectormap: /el16 " + dir.file("h.pgm") + ": 65 x 65 pixels, 8.5 kB\n",
      "sectormap: /preview " + dir.file("p.png") + " 32: 32 x 32 pixels, ",
      "sectormap: /info " + dir.file("i.json") + ": the map's document, ",
      "sectormap: /rw: water removed from 4 sectors\n",
      "sectormap: /save " + dir.file("o/") + " n: 5 files, 37.1 kB\n",
      "sectormap: /gl " + dir.file("none.bmp") + ": cannot open: ",
  };
  expectLines(r.err, expected);
}

}  // namespace

namespace {

// A model of 65 x 65 samples of 30 m in UTM zone 33, from -50 to about
// 950 m, with a hole of no data (-9999) of 5 x 5 samples, made by GDAL.
std::string writeUtmModel(const TempDir& dir) {
  std::string grid = "ncols 65\nnrows 65\nxllcorner 500000\nyllcorner 5000000\ncellsize 30\nNODATA_value -9999\n";
  for (int j = 0; j < 65; ++j)
    for (int i = 0; i < 65; ++i) {
      const double x = (i - 32) / 64.0, y = (j - 32) / 64.0;
      const bool hole = i >= 40 && i < 45 && j >= 20 && j < 25;
      grid += (hole ? std::string("-9999") : std::to_string(-50 + 1000 * std::exp(-(x * x + y * y) * 6))) +
              (i < 64 ? " " : "\n");
    }
  EXPECT_TRUE(writeBytes(dir.file("dem.asc"), std::vector<uint8_t>(grid.begin(), grid.end())));
  const std::string command = "gdal_translate -q -ot Float32 -a_srs EPSG:32633 '" + dir.file("dem.asc") + "' '" +
                              dir.file("dem.tif") + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return dir.file("dem.tif");
}

TEST_F(DriverTest, AnElevationModelGoesInAtItsTrueShapeInOneCommand) {
  if (std::system("gdal_translate --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GDAL (gdal_translate; Debian gdal-bin) is not installed";
  const std::string dem = writeUtmModel(dir);
  const std::string units = ": a file value is base + spacing x height x heightScale / 65536";
  // The map's water goes first: the model leaves it far below the ground.
  RunResult r = runOnMap({"/verbose", "/rw", "/spacing", "auto", "/heightbase", "-50", "/heightscale", "fit",
                          "/nodata", "fill", "/glw", dem, "/info", dir.file("i.json")});
  EXPECT_EQ(r.status, 0);
  const nlohmann::json info = nlohmann::json::parse(readText(dir.file("i.json")));
  const float scale = info["heightScale"].get<float>();
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.9g", scale);
  expectLines(r.err, {
      "sectormap: /rw: water removed from ",
      "sectormap: /spacing auto: spacing the next GeoTIFF's pixel size, height base 0, heightScale 2048" + units + "\n",
      "sectormap: /heightbase -50: spacing the next GeoTIFF's pixel size, height base -50, heightScale 2048" + units +
          "\n",
      "sectormap: /heightscale fit: spacing the next GeoTIFF's pixel size, height base -50, heightScale fitted by the "
      "next \"/glw\"" + units + "\n",
      "sectormap: /nodata fill: later world heights fill their holes from the rims\n",
      "sectormap: warning: /glw " + dem + ": 25 vertices of no data filled from the rims of their holes (inverse "
      "distance, up to 100 pixels)\n",
      "sectormap: /glw " + dem + ": 4,225 heights set from world heights, normals rebuilt; spacing 30, height base -50, heightScale " +
          shown + units + "\n",
      "sectormap: /info " + dir.file("i.json") + ": the map's document, ",
  });
  EXPECT_EQ(info["spacing"], 30.0);
  EXPECT_EQ(info["heightBase"], -50.0);
  // The highest point, 950 m, is the highest height; the corners, 1000 e^-3
  // above the base, the lowest.
  EXPECT_EQ(info["ground"]["highestHeight"], 65535);
  EXPECT_NEAR(info["ground"]["lowestHeight"].get<double>(), 1000 * std::exp(-3.0) / 30 * 65536 / scale, 1.0);
}

TEST_F(DriverTest, WorldUnitSettingsRefuseWhatTheyCannotTake) {
  ASSERT_TRUE(writeBytes(dir.file("f.pfm"), {'P', 'f', '\n', '1', ' ', '1', '\n', '-', '1', '\n', 0, 0, 0, 0}));
  struct Case {
    std::vector<std::string> switches;
    std::string message;
  } cases[] = {
      {{"/spacing", "0"}, "sectormap: /spacing 0: spacing '0' is neither a finite number above 0 nor auto; "
                          "\"/spacing\" takes S, the file units (metres for an elevation model) of one grid step, or "
                          "auto (the next GeoTIFF's pixel size); until a valid /spacing, every later import or export refuses\n"},
      {{"/heightbase", "low"}, "sectormap: /heightbase low: height base 'low' is not a finite number; \"/heightbase\" "
                               "takes B, the file value stored as height 0; until a valid /heightbase, every later import or export "
                               "refuses\n"},
      {{"/nodata", "zero"}, "sectormap: /nodata zero: mode 'zero' is not one of keep, fill; until a valid /nodata, "
                            "every later import refuses\n"},
      {{"/seams", "no"}, "sectormap: /seams no: mode 'no' is not one of on, off; until a valid /seams, every "
                         "later export refuses\n"},
      {{"/exaggeration", "-2"}, "sectormap: /exaggeration -2: exaggeration '-2' is not a finite number above 0; "
                                "until a valid /exaggeration, every later export refuses\n"},
      {{"/spacing", "auto", "/glw", dir.file("f.pfm")},
       "sectormap: /glw " + dir.file("f.pfm") + ": \"/spacing auto\" takes the spacing from a GeoTIFF, and this is no "
       "TIFF; give the spacing as a number: \"/spacing\" S\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches[0]);
    RunResult r = runOnMap(c.switches);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.message);
  }
}

}  // namespace
