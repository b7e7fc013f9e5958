// Runs the command-line driver on a fuzzed argument vector against the small
// map and fuzzed image files, in the scratch directory, and checks what a
// caller of the tool relies on: the echo on standard output, the exit
// status, no file changed that no argument names (a witness file and the
// map's own files), no staged file left over.
//
// Input: the arguments, separated by NUL bytes, up to the first pair of NUL
// bytes; an argument of one byte from 0x01 to 0x1F stands for a word of a
// fixed vocabulary (the switch names among them). After the pair come the
// files a.bmp, b.bmp and c.pgm, separated by "#img#"; an empty or absent part
// leaves its file missing. The map is w.mp with four sector files, and the
// directory out/ exists.
//
// No argument can reach outside the scratch directory: an argument whose
// path (after a "FORMAT:" prefix) begins with '/' or holds ".." is replaced
// by a plain name, except a switch name where the driver reads a switch.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/driver.h"
#include "app/format_prefix.h"
#include "fuzz/fuzz_support.h"
#include "map/map_files.h"
#include "platform/paths.h"
#include "testing/test_files.h"

namespace {

constexpr size_t kMaxArguments = 48;
constexpr std::string_view kWitness = "keep.dat";
constexpr std::string_view kWitnessBytes = "not named by any argument";

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w = {"w.mp", "a.bmp", "b.bmp", "c.pgm", "out", "out/", ".", "", "w2", "out/w2.mp",
                                  "-1", "0", "1", "3", "70000", "2147483648", "-2147483649", "e.bmp",
                                  "out/e.bmp", "w000001.sec", "w"};
    int count = 0;
    const SwitchInfo* table = switchTable(&count);
    for (int i = 0; i < count; ++i) w.emplace_back(table[i].name);
    // After the switch names, so that the words before keep their bytes.
    w.emplace_back("i.json");
    return w;
  }();
  return words;
}

struct MapFiles {
  std::string header;
  std::vector<std::pair<std::string, std::string>> sectors;  // name, bytes
};

const MapFiles& mapFiles() {
  static const MapFiles files = [] {
    MapFiles f;
    const TerrainMap& map = smallMap();
    std::vector<uint8_t> bytes;
    writeMapFile(&bytes, map);
    f.header.assign(bytes.begin(), bytes.end());
    std::vector<uint8_t> image(kWetSectorFileBytes);
    for (uint32_t sy = 0; sy < map.sectorsY; ++sy) {
      for (uint32_t sx = 0; sx < map.sectorsX; ++sx) {
        uint64_t n = writeSectorFile(image.data(), map.sectors[uint64_t{sy} * map.sectorsX + sx]);
        f.sectors.emplace_back(sectorFileName("w", sx, sy),
                               std::string(reinterpret_cast<const char*>(image.data()), n));
      }
    }
    return f;
  }();
  return files;
}

// The path an argument names: after a "FORMAT:" prefix, the rest.
std::string pathOf(const std::string& argument) {
  const FormatPrefix prefix = formatPrefixOf(argument);
  return prefix.known ? prefix.path : argument;
}

bool reachesOut(const std::string& argument) {
  const std::string token = pathOf(argument);
  return (!token.empty() && token[0] == '/') || token.find("..") != std::string::npos ||
         argument.find(kWitness.substr(0, 4)) != std::string::npos;
}

// Replaces every argument that could name a file outside the scratch
// directory (or the witness file). Switch names stay where the driver's own
// scan reads a switch; where it reads an argument of a switch they go too.
void makeSafe(std::vector<std::string>& args) {
  // Entry 0 is the program, entry 1 the map; the switches start at 2.
  std::vector<bool> isArgument(args.size(), true);
  for (size_t i = 2; i < args.size();) {
    const SwitchInfo* info = findSwitch(args[i]);
    isArgument[i] = false;
    if (info == nullptr) {
      ++i;
      continue;
    }
    i += static_cast<size_t>(info->argumentCount()) + 1;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const bool keptSwitch = !isArgument[i] && findSwitch(args[i]) != nullptr;
    if (!keptSwitch && reachesOut(args[i])) args[i] = "safe" + std::to_string(i);
  }
}

std::vector<std::string> argumentsOf(std::string_view text) {
  std::vector<std::string> args;
  if (text.empty()) return args;
  size_t start = 0;
  while (args.size() < kMaxArguments) {
    size_t end = text.find('\0', start);
    std::string token(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (token.size() == 1 && token[0] >= 0x01 && token[0] <= 0x1F) {
      const auto& words = vocabulary();
      token = words[static_cast<size_t>(token[0] - 1) % words.size()];
    }
    args.push_back(token);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return args;
}

void layOutFiles(const std::string& dir, const std::vector<std::string_view>& images) {
  clearDirectory(dir);
  const MapFiles& map = mapFiles();
  writeFixture(dir + "/w.mp", map.header);
  for (const auto& [name, bytes] : map.sectors) writeFixture(dir + "/" + name, bytes);
  writeFixture(dir + "/" + std::string(kWitness), kWitnessBytes);
  std::filesystem::create_directory(dir + "/out");
  static const char* const kNames[] = {"a.bmp", "b.bmp", "c.pgm"};
  for (size_t i = 0; i < images.size() && i < 3; ++i)
    if (!images[i].empty()) writeFixture(dir + "/" + kNames[i], images[i]);
}

// The witness file is intact, and no staged file is left over, unless an
// argument names a file of that name itself (or a map saved under it).
void checkDirectory(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<uint8_t> witness = readBytes(dir + "/" + std::string(kWitness));
  fuzzCheck(std::string_view(reinterpret_cast<const char*>(witness.data()), witness.size()) == kWitnessBytes,
            "a file no argument named was changed");
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".smtmp-", 0) != 0) continue;
    bool named = false;
    // Named by an argument itself, or the files of a save under that name.
    for (const std::string& argument : args) {
      const std::string a = pathOf(argument);
      named = named || fileNameOf(a) == name || name == a + ".mp" ||
              (name.size() == a.size() + 10 && name.rfind(a, 0) == 0 && name.ends_with(".sec"));
    }
    fuzzCheck(named, "a staged file was left behind");
  }
}

// The map's own files change only when an argument after the map names one
// of them (an export target, or the name of a save).
void checkMapFiles(const std::string& dir, const std::vector<std::string>& args) {
  const MapFiles& map = mapFiles();
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string name = fileNameOf(pathOf(args[i]));
    if (name == "w" || name == "w.mp") return;
    for (const auto& sector : map.sectors)
      if (name == sector.first) return;
  }
  auto same = [&](const std::string& name, const std::string& bytes) {
    std::vector<uint8_t> now = readBytes(dir + "/" + name);
    return std::string_view(reinterpret_cast<const char*>(now.data()), now.size()) == bytes;
  };
  fuzzCheck(same("w.mp", map.header), "the map's header file changed though no argument named it");
  for (const auto& [name, bytes] : map.sectors)
    fuzzCheck(same(name, bytes), "a sector file of the map changed though no argument named it");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  pinArtifactPrefix(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find(std::string_view("\0\0", 2));
  const std::string_view argText = input.substr(0, split);
  std::vector<std::string_view> images;
  if (split != std::string_view::npos) {
    const std::string_view rest = input.substr(split + 2);
    images = splitInput(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), "#img#");
  }

  std::vector<std::string> args = argumentsOf(argText);
  args.insert(args.begin(), "sectormap");
  makeSafe(args);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  const std::string& dir = scratchDirectory();
  layOutFiles(dir, images);
  char start[4096];
  fuzzCheck(::getcwd(start, sizeof start) != nullptr, "cannot read the working directory");
  fuzzCheck(::chdir(dir.c_str()) == 0, "cannot enter the scratch directory");
  std::ostringstream out, err;
  const int status = runSectormap(argc, argv.data(), out, err);
  checkDirectory(".", args);
  checkMapFiles(".", args);
  fuzzCheck(::chdir(start) == 0, "cannot go back to the working directory");

  std::string echo;
  for (int i = 1; i < argc; ++i) echo += "Param " + std::to_string(i) + ": " + args[i] + "\n";
  fuzzCheck(out.str() == echo, "standard output is not exactly the echo of the arguments");
  const bool strict = argc > 2 && std::find(args.begin() + 2, args.end(), kStrictSwitch) != args.end();
  fuzzCheck(status == (argc < 2 ? 1 : 0) || (strict && status == kStrictFailureStatus),
            "the exit status is not 1 without arguments, else 0 (or 3 under /strict)");
  return 0;
}
