// make_map: writes a generated map, for examples, tests and benchmarks.
#include <cstdlib>
#include <iostream>
#include <string>

#include "map/map_files.h"
#include "terrain/rebuild_normals.h"
#include "testing/map_generator.h"

namespace {

// Returns the exit status for a bad command line, so that main can print the text and leave in one
// statement.
int usage() {
  std::cerr << "usage: make_map DIR NAME SECTORS_X SECTORS_Y [--seed N] [--water SHARE] [--random] [--no-offsets]\n"
               "  --random      independent random heights instead of smooth hills\n"
               "  --no-offsets  all vertex offsets 0\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name and four positional words make argc 5; options start at argv[5].
  if (argc < 5) return usage();
  MapGeneratorOptions options;
  options.sectorsX = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  options.sectorsY = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  for (int i = 5; i < argc; ++i) {
    std::string a = argv[i];
    // An option with a value matches only if another word follows, so a trailing --seed falls
    // through to usage(). The ++i consumes the value, which would otherwise be read as the next
    // option.
    if (a == "--seed" && i + 1 < argc) {
      options.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--water" && i + 1 < argc) {
      options.waterShare = std::strtod(argv[++i], nullptr);
    } else if (a == "--random") {
      options.hills = false;
    } else if (a == "--no-offsets") {
      options.randomOffsets = false;
    } else {
      return usage();
    }
  }
  TerrainMap map;
  if (Status made = generateMap(map, options); !made.ok()) {
    std::cerr << "make_map: " << made.reason() << "\n";
    return 1;
  }
  std::string err;
  // Normals depend on the finished heights and offsets, so they are computed after generation and
  // before the map is saved.
  rebuildNormals(map);
  if (saveMap(map, std::string(argv[1]) + "/", argv[2], &err) != 0) {
    std::cerr << "make_map: " << err << "\n";
    return 1;
  }
  return 0;
}
