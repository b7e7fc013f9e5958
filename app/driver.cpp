#include "app/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/operations.h"
#include "map/map_files.h"
#include "map/terrain_map.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/progress.h"

#ifndef SECTORMAP_VERSION
#error "SECTORMAP_VERSION must be defined by the build (the project version)"
#endif

namespace {

void printUsage(std::ostream& stream) {
  stream << "usage: sectormap MAP.mp [SWITCH ARGUMENTS...]...\n"
            "       sectormap --help | -h | --version\n"
            "Loads MAP.mp and its sector files, then performs the switches from left to\n"
            "right:\n";
  int count = 0;
  const SwitchInfo* table = switchTable(&count);
  for (int i = 0; i < count; ++i) {
    // The meaning on a line of its own keeps the text within 80 columns.
    const std::string arguments = table[i].argumentNames();
    stream << "  " << table[i].name << (arguments.empty() ? "" : " ") << arguments << "\n"
           << "      " << table[i].meaning << "\n";
  }
  stream << "Example:\n  sectormap maps/world.mp /el heights.bmp /gl edited.bmp /save out/ world2\n"
            "Standard output echoes each argument (not under /quiet); each failure is\n"
            "reported as one line on standard error and the run goes on, except under\n"
            "/strict, where the first failure, refusal or skipped token ends the run and\n"
            "nothing after it runs; warnings say \"warning:\". A refused setting (/region,\n"
            "/resample, /heightscale) makes the later switches that depend on it refuse\n"
            "until it is given again and taken. Under /quiet, - as a path is standard\n"
            "input for an import and standard output for an export. A file argument may\n"
            "name its format first, as in png:- or r16:out.bin. On a terminal, long\n"
            "operations show their progress on standard error, except under /quiet.\n"
            "Exit status: 1 without arguments, 2 when memory runs out, 3 under /strict\n"
            "when the load or a switch failed or a token was skipped, 128 + N when signal\n"
            "N (SIGINT, SIGTERM, SIGHUP) ended the run, else 0. The manual page\n"
            "sectormap(1) describes the file formats and the keys of the /info document.\n";
}

// A lone --help, -h or --version asks for the usage or the version, unless a
// file of that name exists: then it is the map, as the command line says.
// The answer is what was asked for, so it goes to standard output, without
// the echo: this is no run on a map.
bool answersQuestion(int argc, char** argv, std::ostream& out) {
  if (argc != 2) return false;
  std::string arg = argv[1];
  bool version = arg == "--version";
  if (!version && arg != "--help" && arg != "-h") return false;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(arg, ec))) return false;
  if (version) {
    out << "sectormap " SECTORMAP_VERSION "\n";
  } else {
    printUsage(out);
  }
  out.flush();
  return true;
}

// A setting counts wherever it stands after the map path, also where a
// switch takes it as an argument, so that no argument hides it.
RunSettings settingsOf(int argc, char** argv) {
  RunSettings settings;
  int count = 0;
  const SwitchInfo* table = switchTable(&count);
  for (int i = 0; i < count; ++i) {
    if (table[i].setting == nullptr || argc <= 2) continue;
    if (std::find(argv + 2, argv + argc, std::string_view(table[i].name)) != argv + argc)
      settings.*table[i].setting = true;
  }
  return settings;
}

// True when a token from `from` on would have run: one that is not a
// setting such as "/strict", which counts wherever it stands anyway.
bool workFollows(int argc, char** argv, int from) {
  for (int i = from; i < argc; ++i) {
    const SwitchInfo* info = findSwitch(argv[i]);
    if (info == nullptr || info->setting == nullptr) return true;
  }
  return false;
}

// Progress lines are drawn on the diagnostics stream for the length of a
// run, and never outlive the stream.
class ProgressScope {
 public:
  ProgressScope(std::ostream& err, const DiagnosticsTerminal& terminal) {
    enableProgress({&err, terminal.isTerminal, terminal.columns});
  }
  ~ProgressScope() { disableProgress(); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
};

// Echoes every argument. A stream that fails (a closed pipe, a full disk)
// is reported once; the run goes on, since the echo is not the work.
void echoArguments(int argc, char** argv, std::ostream& out, std::ostream& err) {
  int failure = 0;
  for (int i = 1; i < argc && out; ++i) {
    std::string text = "Param " + std::to_string(i) + ": " + argv[i] + "\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) failure = errno;
  }
  if (out) {
    out.flush();
    if (!out) failure = errno;
  }
  if (!out) {
    err << "sectormap: cannot write the arguments to standard output: "
        << (failure != 0 ? std::strerror(failure) : "the write failed") << "\n";
  }
}

// What became of a step a signal arrived in: whether it completed, and
// what that means for the files of its kind of work.
struct StepEnd {
  const char* completed;     ///< "the map was saved"
  const char* notCompleted;  ///< "nothing of this save was written"
};

StepEnd stepEndOf(unsigned work) {
  if ((work & kSaves) != 0) return {"the map was saved", "the map was not saved: its files are as they were before"};
  if ((work & kExports) != 0) return {"its file was written", "its file was not written"};
  if ((work & kImports) != 0) return {"the map in memory took it", "the map in memory is as it was before it"};
  return {"", ""};
}

// A termination signal ends the run after the step it arrived in, with one
// line and 128 + the signal's number; the step (a save) has either finished
// or left nothing behind by then, and the line says which.
bool stoppedBySignal(std::ostream& err, const std::string& step, const std::string& why, int* status,
                     const StepEnd& end = {}) {
  const int signal = pendingSignal();
  if (signal == 0) return false;
  const std::string detail = why.empty() ? end.completed : end.notCompleted;
  err << "sectormap: " << interruptionReason(signal) << ": " << step << (why.empty() ? "" : ": " + why) << "; "
      << (why.empty() ? "it had completed" : "it did not complete") << (detail.empty() ? "" : " (" + detail + ")")
      << ", nothing after it ran; the run ends here\n";
  *status = 128 + signal;
  return true;
}

// What a map path that did not load likely meant: the header file.
std::string mapPathHint(const std::string& path) {
  if (hasExtension(path, ".sec")) {
    return "; a .sec file is one sector of a map: give the map's header file, NAME.mp, which names its sectors";
  }
  if (hasExtension(path, ".mp")) return "";
  std::error_code ec;
  const bool header = std::filesystem::is_regular_file(path + ".mp", ec);
  return "; a map is named by its header file, NAME.mp" +
         (header ? ": did you mean " + path + ".mp?" : std::string(", and this path does not end in .mp"));
}

int run(int argc, char** argv, std::ostream& out, std::ostream& err) {
  TerrainMap map;
  if (answersQuestion(argc, argv, out)) return 0;
  // Under "/strict" anything that failed or was skipped makes the run fail;
  // warnings do not.
  const RunSettings settings = settingsOf(argc, argv);
  // "/quiet" hides the progress line too; warnings still show.
  if (settings.quiet) enableProgress({&err, false, 80});
  if (!settings.quiet) echoArguments(argc, argv, out, err);
  if (argc < 2) {
    printUsage(err);
    return 1;
  }
  const int failedStatus = settings.strict ? kStrictFailureStatus : 0;
  std::string why;
  Warnings warnings;
  int code = loadMap(map, argv[1], &why, &warnings);
  reportWarnings(err, "loading " + std::string(argv[1]), warnings);
  int status = 0;
  if (stoppedBySignal(err, "loading map " + std::string(argv[1]), code != 0 ? why : "", &status,
                      {"the map was loaded", "the map did not load"}))
    return status;
  if (code != 0) {
    err << "sectormap: cannot load map " << argv[1] << " (code " << code << "): " << why << (code == 1 ? mapPathHint(argv[1]) : "")
        << "\n";
    return failedStatus;
  }
  bool failed = false;
  // "/region" and "/resample" apply to the switches after them; a refused
  // one stops those that depend on it.
  ImportSettings imports;
  RefusedSettings refused;
  for (int i = 2; i < argc;) {
    std::string token = argv[i];
    const SwitchInfo* info = findSwitch(token);
    if (info == nullptr) {
      std::string mistake;
      const SwitchInfo* hint = findSwitchHint(token, &mistake);
      err << "sectormap: ignoring unknown argument '" << token << "'";
      if (hint != nullptr) err << " (" << mistake << ": did you mean " << hint->name << "?)";
      if (settings.strict) {
        err << (workFollows(argc, argv, i + 1) ? kStrictEnd : "") << "\n";
        return failedStatus;
      }
      err << "\n";
      failed = true;
      ++i;
      continue;
    }
    int n = info->argumentCount();
    if (i + n >= argc) {
      err << "sectormap: " << info->name << " needs " << n << " argument" << (n == 1 ? "" : "s") << " ("
          << info->argumentNames() << ") but " << (argc - 1 - i) << " follow; the rest of the command line is ignored\n";
      failed = true;
      break;
    }
    // An optional number is taken only when it is one: "/preview p.png 512".
    for (int k = 0; k < info->optionalNumberCount() && i + n + 1 < argc && isPlainNumber(argv[i + n + 1]); ++k) ++n;
    std::vector<std::string> args(argv + i + 1, argv + i + 1 + n);
    std::string what = info->name;
    for (const std::string& a : args) what += " " + a;
    why.clear();
    const std::string stopNote = settings.strict && workFollows(argc, argv, i + n + 1) ? kStrictEnd : "";
    SwitchOutcome outcome =
        performSwitch(map, argv[1], *info, args, what, err, &why, settings, &imports, &refused, stopNote);
    if (stoppedBySignal(err, what, why, &status, stepEndOf(info->work))) return status;
    failed = failed || outcome != SwitchOutcome::kDone;
    // Under "/strict" nothing runs after a failure: no save or export
    // follows an import that did not happen.
    if (outcome == SwitchOutcome::kEndScan || (failed && settings.strict)) break;
    i += n + 1;
  }
  return failed ? failedStatus : 0;
}

}  // namespace

int runSectormap(int argc, char** argv, std::ostream& out, std::ostream& err,
                 const DiagnosticsTerminal& terminal) {
  ProgressScope progress(err, terminal);
  try {
    return run(argc, argv, out, err);
  } catch (const std::bad_alloc&) {
    // Everything the run held has been released on the way out, and no
    // output file was put in place half-written.
    out.flush();
    err << "sectormap: out of memory\n";
    return 2;
  }
}
