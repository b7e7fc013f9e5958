// The program as it runs: its standard streams and signals are those of a
// process, so these tests start the built binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "map/map_files.h"
#include "platform/commit/directory_lock.h"
#include "platform/interrupt.h"
#include "testing/map_generator.h"
#include "testing/other_programs.h"
#include "testing/test_maps.h"
#include "testing/test_files.h"
#include "testing/tool_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

using Outcome = ToolRunResult;

// Runs the binary on `args` with standard output `out` (-1: closed) and
// standard error a file in `dir`; `during` may act on the running process.
Outcome runBinary(const std::vector<std::string>& args, int out, const TempDir& dir,
                  const std::function<void(pid_t)>& during = {}) {
  ToolRunOptions options;
  options.out = out >= 0 ? out : ToolRunOptions::kClosedOutput;
  options.during = during;
  Outcome outcome = runTool(SECTORMAP_BINARY, args, dir.path(), options);
  if (!outcome.trouble.empty()) ADD_FAILURE() << outcome.trouble;
  return outcome;
}

class MainTest : public ::testing::Test {
 protected:
  ~MainTest() override {
    if (null_ >= 0) ::close(null_);
  }

  int nullOutput() {
    if (null_ < 0) null_ = ::open("/dev/null", O_WRONLY);
    return null_;
  }

  void SetUp() override { saveGeneratedMap(2, 2, dir.file("in"), "m"); }

  TempDir dir;

 private:
  int null_ = -1;
};

// SIGPIPE is ignored: a standard output that cannot be written is one line
// on stderr, and the switches are still performed.
TEST_F(MainTest, StandardOutputThatFailsIsReportedOnceAndTheSaveIsMade) {
  struct Case {
    const char* what;
    int error;
  };
  for (Case c : {Case{"a pipe without a reader", EPIPE}, Case{"a full device", ENOSPC},
                 Case{"a closed descriptor", EBADF}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.file("out"));
    fs::create_directory(dir.file("out"));
    int out = -1;
    if (c.error == EPIPE) {
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      ::close(ends[0]);
      out = ends[1];
    } else if (c.error == ENOSPC) {
      out = ::open("/dev/full", O_WRONLY);
      ASSERT_GE(out, 0);
    }
    Outcome r = runBinary({dir.file("in/m.mp"), "/save", dir.file("out/"), "saved"}, out, dir);
    if (out >= 0) ::close(out);
    EXPECT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sectormap: cannot write the arguments to standard output: " +
                         std::string(std::strerror(c.error)) + "\n");
    TerrainMap saved;
    std::string why;
    EXPECT_EQ(loadMap(saved, dir.file("out/saved.mp"), &why), 0) << why;
  }
}

// A FIFO where a sector file should be is refused at once; without a writer
// it would hold the run for ever.
TEST_F(MainTest, FifoAsSectorFileIsRefusedWithoutWaiting) {
  const std::string sector = dir.file("in/m001000.sec");
  ASSERT_TRUE(fs::remove(sector));
  ASSERT_EQ(::mkfifo(sector.c_str(), 0600), 0);
  Outcome r = runBinary({dir.file("in/m.mp")}, nullOutput(), dir);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "sectormap: cannot load map " + dir.file("in/m.mp") +
                       " (code 4): sector file 'm001000.sec' cannot be opened: not a regular file but a FIFO\n");
}

// SIGINT, SIGTERM and SIGHUP end the run with one line, and then by that
// signal (a shell sees 128 + its number), even while it waits on a pipe that
// delivers nothing.
TEST_F(MainTest, TerminationSignalWhileWaitingForTheHeaderEndsTheRunByThatSignal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string reason = interruptionReason(signal);
    SCOPED_TRACE(reason);
    const std::string header = dir.file("pipe.mp");
    fs::remove(header);
    ASSERT_EQ(::mkfifo(header.c_str(), 0600), 0);
    int writer = -1;
    Outcome r = runBinary({header, "/save", dir.file("in/"), "never"}, nullOutput(), dir, [&](pid_t pid) {
      // The FIFO opens for writing once the run has opened it for reading,
      // which it does after its signal handling is in place.
      const auto deadline = steady_clock::now() + std::chrono::seconds(10);
      while ((writer = ::open(header.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(1));
      ASSERT_GE(writer, 0) << "the run never opened the header";
      // Then wait until it sleeps in its read, where the signal must wake it.
      const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
      while (readText(wchan).find("pipe_read") == std::string::npos && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(1));
      ::kill(pid, signal);
    });
    if (writer >= 0) ::close(writer);
    EXPECT_FALSE(r.exited) << "exited with " << r.status;
    EXPECT_EQ(r.signal, signal);
    EXPECT_EQ(r.err.rfind("sectormap: " + reason + ": loading map " + header + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fileExists(dir.file("in/never.mp")));
  }
}

// A shell loop over maps stops at Ctrl-C: the run dies of SIGINT, so the
// shell, which got it too, takes it as not handled and ends.
TEST_F(MainTest, AShellLoopStopsAtSigint) {
  DirectoryLock locked;  // each run waits for it, and says so
  ASSERT_TRUE(locked.acquire(dir.file("in"), DirectoryLock::Mode::kExclusive).ok());
  const std::string errPath = dir.file("loop-stderr.txt"), went = dir.file("went-on");
  const std::string script = "for i in 1 2 3; do \"$0\" \"$1\"; echo $? >>\"$2\"; done";
  ArgumentVector argv({"/bin/bash", "-c", script, SECTORMAP_BINARY, dir.file("in/m.mp"), went});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // as a terminal's foreground job
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t shell = -1;
  ASSERT_EQ(posix_spawn(&shell, argv.data()[0], &actions, &attributes, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (readText(errPath).find("waiting for another sectormap run") == std::string::npos &&
         steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(2));
  ::kill(-shell, SIGINT);  // what Ctrl-C does: the whole foreground group
  std::this_thread::sleep_for(milliseconds(50));
  locked.release();  // later runs, if any, no longer wait
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "shell status " << status;
  EXPECT_FALSE(fileExists(went)) << readText(went);
  EXPECT_NE(readText(errPath).find("sectormap: interrupted by SIGINT"), std::string::npos) << readText(errPath);
}

}  // namespace

namespace {

// Runs a shell command line; returns its exit status.
int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Under "/quiet" standard output carries nothing but what is written to
// "-", byte for byte what the same export writes to a file, and "-" as an
// import reads standard input, a redirected file or a pipe.
TEST_F(MainTest, QuietDashIsStandardOutputForExportsAndStandardInputForImports) {
  const std::string tool = quoted(SECTORMAP_BINARY), map = quoted(dir.file("in/m.mp"));
  const auto file = [&](const std::string& name) { return quoted(dir.file(name)); };
  struct Export {
    std::vector<std::string> switchBefore, switchAfter;  // around the path
    const char* file;
  } exports[] = {
      {{"/el"}, {}, "e.bmp"},        {{"/ew"}, {"-1"}, "w.bmp"},       {{"/el16"}, {}, "h.pgm"},
      {{"/info"}, {}, "i.json"},     {{"/preview"}, {}, "p.png"},      {{"/preview"}, {"16"}, "s.png"},
  };
  for (const Export& e : exports) {
    std::string before, after;
    for (const std::string& a : e.switchBefore) before += " " + a;
    for (const std::string& a : e.switchAfter) after += " " + a;
    SCOPED_TRACE(before + " -" + after);
    ASSERT_EQ(shell(tool + " " + map + " /strict" + before + " " + file(e.file) + after + " >/dev/null 2>" +
                    file("err.txt")),
              0)
        << readText(dir.file("err.txt"));
    ASSERT_EQ(shell(tool + " " + map + " /quiet /strict" + before + " -" + after + " >" + file("stdout") + " 2>" +
                    file("err.txt")),
              0)
        << readText(dir.file("err.txt"));
    EXPECT_EQ(readText(dir.file("err.txt")), "");
    EXPECT_EQ(readBytes(dir.file("stdout")), readBytes(dir.file(e.file)));
  }
  // Imports: what "-" reads is what the file gives, by redirection and, for
  // a BMP, through a pipe.
  ASSERT_EQ(shell(tool + " " + map + " /el16 " + file("h.png") + " /el " + file("e.bmp") + " >/dev/null"), 0);
  struct Import {
    const char* command;  // %T the tool, %M the map, %F the file, %O the result
    const char* file;
  } imports[] = {
      {"%T %M /quiet /strict /gl - /el16 %O <%F", "e.bmp"},
      {"cat %F | %T %M /quiet /strict /gl - /el16 %O", "e.bmp"},
      {"%T %M /quiet /strict /gl16 - /el16 %O <%F", "h.png"},
      {"%T %M /quiet /strict /gl16 - /el16 %O <%F", "h.pgm"},
      {"%T %M /quiet /strict /gw - 1 0 /info %O <%F", "w.bmp"},
  };
  for (const Import& i : imports) {
    SCOPED_TRACE(std::string(i.command) + " " + i.file);
    auto filled = [&](std::string command, const std::string& out) {
      for (auto [key, value] : {std::pair<std::string, std::string>{"%T", tool}, {"%M", map},
                                {"%F", file(i.file)}, {"%O", out}}) {
        command.replace(command.find(key), key.size(), value);
      }
      return command;
    };
    std::string viaFile = filled(i.command, file("from-file"));
    std::string named(" ");  // appended: GCC 12 at -O3 warns falsely about " " + name
    named.append(file(i.file)).append(" ");
    viaFile.replace(viaFile.find(" - "), 3, named);
    viaFile = viaFile.substr(0, viaFile.rfind(" <"));
    if (viaFile.rfind("cat ", 0) == 0) viaFile = viaFile.substr(viaFile.find("| ") + 2);
    ASSERT_EQ(shell(viaFile + " 2>" + file("err.txt")), 0) << viaFile << ": " << readText(dir.file("err.txt"));
    ASSERT_EQ(shell(filled(i.command, file("from-stdin")) + " >" + file("stdout") + " 2>" + file("err.txt")), 0)
        << readText(dir.file("err.txt"));
    EXPECT_EQ(readText(dir.file("stdout")), "");
    EXPECT_EQ(readBytes(dir.file("from-stdin")), readBytes(dir.file("from-file")));
  }
}

// Without "/quiet" the echo is on standard output: "-" for an export is
// refused, and nothing but the echo is written there.
TEST_F(MainTest, DashForAnExportWithoutQuietIsRefused) {
  const std::string tool = quoted(SECTORMAP_BINARY), map = quoted(dir.file("in/m.mp"));
  for (const char* exportSwitch : {"/el -", "/ew - 1", "/el16 -", "/info -", "/preview -", "/preview - 64"}) {
    SCOPED_TRACE(exportSwitch);
    EXPECT_EQ(shell(tool + " " + map + " /strict " + exportSwitch + " >" + quoted(dir.file("stdout")) + " 2>" +
                    quoted(dir.file("err.txt"))),
              3);
    // The echo alone: one "Param" line for each argument.
    std::istringstream out(readText(dir.file("stdout")));
    int echoed = 0;
    for (std::string line; std::getline(out, line); ++echoed) EXPECT_EQ(line.rfind("Param ", 0), 0u) << line;
    EXPECT_EQ(echoed, 3 + static_cast<int>(std::count(exportSwitch, exportSwitch + std::strlen(exportSwitch), ' ')));
    EXPECT_EQ(readText(dir.file("err.txt")), std::string("sectormap: ") + exportSwitch +
                                               ": '-' is standard output only under /quiet: without it standard "
                                               "output carries the argument echo, which would mix with the file; "
                                               "add /quiet or name a file\n");
  }
}

// --help and --version answer on standard output, with status 0 and no echo.
TEST_F(MainTest, HelpAndVersionGoToStandardOutput) {
  const std::string tool = quoted(SECTORMAP_BINARY);
  ASSERT_EQ(shell("cd " + quoted(dir.path()) + " && " + tool + " --version >stdout 2>err.txt"), 0);
  EXPECT_EQ(readText(dir.file("stdout")), "sectormap " SECTORMAP_VERSION "\n");
  EXPECT_EQ(readText(dir.file("err.txt")), "");
  ASSERT_EQ(shell("cd " + quoted(dir.path()) + " && " + tool + " --help 2>err.txt | head -n 1 >stdout"), 0);
  EXPECT_EQ(readText(dir.file("stdout")), "usage: sectormap MAP.mp [SWITCH ARGUMENTS...]...\n");
  EXPECT_EQ(readText(dir.file("err.txt")), "");
}

// "FORMAT:PATH" names the format of a pipe, as ImageMagick reads it: an
// export to "png:-" is read by ImageMagick and Pillow from standard input,
// and what they write to "png:-" is imported from standard input; "r16:-"
// and "pfm:-" carry the heights from one run to the next.
TEST_F(MainTest, FormatPrefixesCarryFormatsThroughPipesBothWays) {
  const std::string tool = quoted(SECTORMAP_BINARY), map = quoted(dir.file("in/m.mp"));
  const auto file = [&](const std::string& name) { return quoted(dir.file(name)); };
  ASSERT_EQ(shell(tool + " " + map + " /heightscale 64 /el16 " + file("h.pgm") + " /el16 " + file("h.r16") +
                  " >/dev/null"),
            0);
  const std::vector<uint8_t> heights = readBytes(dir.file("h.pgm"));
  struct Pipe {
    const char* command;  // %T the tool, %M the map, %O the PGM the run writes
  } pipes[] = {
      {"%T %M /quiet /strict /el16 r16:- | %T %M /quiet /strict /gl16 r16:- /el16 %O"},
      {"%T %M /quiet /strict /heightscale 64 /elw pfm:- | %T %M /quiet /strict /heightscale 64 /glw pfm:- /el16 %O"},
      {"%T %M /quiet /strict /el16 png:- | convert png:- -depth 16 png:- | %T %M /quiet /strict /gl16 png:- /el16 %O"},
      {"%T %M /quiet /strict /el16 pgm:- | convert pgm:- -depth 16 png:- | %T %M /quiet /strict /gl16 PNG:- /el16 pgm:%O"},
      {"%T %M /quiet /strict /el16 png:- | %P -c 'import sys; from PIL import Image; im = Image.open(sys.stdin.buffer); "
       "im.load(); im.save(sys.stdout.buffer, \"PNG\")' | %T %M /quiet /strict /gl16 png:- /el16 %O"},
  };
  if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  if (pillowPython().empty()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
  for (const Pipe& p : pipes) {
    SCOPED_TRACE(p.command);
    std::string command = p.command;
    for (auto [key, value] : {std::pair<std::string, std::string>{"%T", tool}, {"%M", map}, {"%O", file("o.pgm")},
                              {"%P", pillowPython()}}) {
      for (size_t at = command.find(key); at != std::string::npos; at = command.find(key))
        command.replace(at, key.size(), value);
    }
    fs::remove(dir.file("o.pgm"));
    // Every part of the pipe must succeed: bash's pipefail.
    const std::string script = dir.file("pipe.sh");
    std::ofstream(script) << "set -o pipefail\n" << command << " 2>" << file("err.txt") << "\n";
    ASSERT_EQ(shell("/bin/bash " + quoted(script)), 0) << readText(dir.file("err.txt"));
    EXPECT_EQ(readText(dir.file("err.txt")), "");
    EXPECT_TRUE(readBytes(dir.file("o.pgm")) == heights);
  }
  // Pillow reads the 16 bits of "png:-" as the same heights as the raw file.
  ASSERT_EQ(shell(tool + " " + map + " /quiet /el16 png:- | " + pillowPython() +
                  " -c 'import sys; from PIL import Image; im = Image.open(sys.stdin.buffer); "
                  "sys.stdout.buffer.write(im.convert(\"I;16\").tobytes())' >" + file("pil.r16")),
            0);
  EXPECT_TRUE(readBytes(dir.file("pil.r16")) == readBytes(dir.file("h.r16")));
}

// The README's way of bringing world heights from GDAL: GDAL writes no float
// format to a pipe, so "/glw" reads its GeoTIFF file (converted to floats),
// and "pfm:-" carries the heights from one run to the next.
TEST_F(MainTest, ReadmeWorldHeightsFromGdalAndThroughAPipe) {
  if (!haveGdal()) GTEST_SKIP() << "GDAL (gdal_translate) is not installed";
  const std::string tool = quoted(SECTORMAP_BINARY), map = quoted(dir.file("in/m.mp"));
  const auto file = [&](const std::string& name) { return quoted(dir.file(name)); };
  // An elevation model in metres, made by GDAL as the README makes it.
  ASSERT_EQ(shell(tool + " " + map + " /el " + file("h.bmp") + " >/dev/null"), 0);
  ASSERT_EQ(shell("gdal_translate -q -b 1 -ot Float32 -scale 0 255 -12.5 2841 -a_nodata -9999 -co COMPRESS=DEFLATE " +
                  file("h.bmp") + " " + file("dem.tif") + " 2>" + file("err.txt")),
            0)
      << readText(dir.file("err.txt"));
  ASSERT_EQ(shell("gdal_translate -q -ot Float32 " + file("dem.tif") + " " + file("dem32.tif") + " 2>" +
                  file("err.txt")),
            0)
      << readText(dir.file("err.txt"));
  fs::create_directory(dir.file("out"));
  const std::string script = dir.file("readme.sh");
  std::ofstream(script) << "set -o pipefail\n"
                        << tool << " " << map << " /quiet /strict /heightscale 3000 /glw " << file("dem32.tif")
                        << " /el16 " << file("a.pgm") << " /save " << file("out/") << " m\n"
                        << tool << " " << file("out/m.mp") << " /quiet /heightscale 3000 /elw pfm:- | " << tool << " "
                        << map << " /quiet /strict /heightscale 3000 /glw pfm:- /el16 " << file("b.pgm") << "\n";
  ASSERT_EQ(shell("/bin/bash " + quoted(script) + " 2>" + file("err.txt")), 0) << readText(dir.file("err.txt"));
  EXPECT_EQ(withoutLinesHolding(readText(dir.file("err.txt")), kWaterLevelWarning), "");
  // Metres became heights: the gray 255 of the bitmap is 2841 m, not 255 units.
  ASSERT_EQ(shell(tool + " " + file("out/m.mp") + " /quiet /info - >" + file("m.json")), 0);
  const std::string info = readText(dir.file("m.json"));
  EXPECT_NE(info.find("\"heightScale\": 3000"), std::string::npos) << info.substr(0, 400);
  const size_t highest = info.find("\"highestWorldHeight\": ");
  ASSERT_NE(highest, std::string::npos) << info;
  EXPECT_GT(std::stod(info.substr(highest + 22)), 300.0) << "metres, not raw 16-bit units";
  EXPECT_FALSE(readBytes(dir.file("a.pgm")).empty());
  EXPECT_TRUE(readBytes(dir.file("a.pgm")) == readBytes(dir.file("b.pgm")));
}

}  // namespace
