// Loads a map from fuzzed header and sector files, then holds the loader to
// its word: what it accepted saves back to the bytes it read, and the
// operations of the tool run on it within bounded time and memory.
//
// Input: the header file's bytes, then each sector file's bytes in reading
// order, the parts separated by "#sec#". Part k + 1 becomes the file of
// sector (k % sectorsX, k / sectorsX), with sectorsX taken from the header
// (column k of row 0 when the header does not say); an empty part leaves its
// file missing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "map/map_files.h"
#include "map/terrain_map.h"
#include "terrain/ground_heightmap.h"
#include "terrain/rebuild_normals.h"
#include "terrain/water.h"

namespace {

constexpr size_t kMaxSectorFiles = 64;

uint32_t sectorsXOf(std::string_view header) {
  if (header.size() < 12) return 0;
  uint32_t v;
  std::memcpy(&v, header.data() + 8, 4);
  return v;
}

bool startsWith(std::string_view bytes, const std::vector<uint8_t>& prefix) {
  return prefix.size() <= bytes.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// What loadMap accepted is what saveMap writes back: the header's fields and
// tables, and every sector file up to the last field read.
void checkSavesBack(const TerrainMap& map, const std::vector<std::string_view>& parts) {
  std::vector<uint8_t> header;
  writeMapFile(&header, map);
  fuzzCheck(startsWith(parts[0], header), "the header written back differs from the header read");
  if (map.sectors == nullptr) return;
  std::vector<uint8_t> image(kWetSectorFileBytes);
  const uint64_t blocks = sectorCount(map);
  fuzzCheck(blocks + 1 <= parts.size(), "a map loaded more sectors than it has files");
  for (uint64_t b = 0; b < blocks; ++b) {
    image.resize(writeSectorFile(image.data(), map.sectors[b]));
    fuzzCheck(startsWith(parts[b + 1], image), "a sector written back differs from the sector read");
    image.resize(kWetSectorFileBytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = scratchDirectory();
  clearDirectory(dir);
  const std::vector<std::string_view> parts = splitInput(data, size, "#sec#");
  writeFixture(dir + "/m.mp", parts[0]);
  const uint32_t sectorsX = sectorsXOf(parts[0]);
  const size_t files = std::min(parts.size() - 1, kMaxSectorFiles);
  for (size_t k = 0; k < files; ++k) {
    if (parts[k + 1].empty()) continue;
    const auto sx = static_cast<uint32_t>(sectorsX == 0 ? k : k % sectorsX);
    const auto sy = static_cast<uint32_t>(sectorsX == 0 ? 0 : k / sectorsX);
    writeFixture(dir + "/" + sectorFileName("m", sx, sy), parts[k + 1]);
  }

  TerrainMap map;
  std::string err;
  // Loaded twice more, each time into new heap blocks of another byte: the
  // two agree unless something comes from memory nothing wrote. The first
  // is let go before the second, which may claim as much.
  struct Loaded {
    int code = 0;
    std::string err;
    std::vector<uint8_t> header, blocks;
  };
  auto loadOnce = [&dir](uint8_t pattern) {
    Loaded loaded;
    TerrainMap once;
    fillNewHeapBlocks(pattern);
    loaded.code = loadMap(once, dir + "/m.mp", &loaded.err);
    fillNewHeapBlocks(0);
    if (loaded.code == 0) {
      writeMapFile(&loaded.header, once);
      const auto* bytes = reinterpret_cast<const uint8_t*>(once.sectors);
      if (bytes != nullptr) loaded.blocks.assign(bytes, bytes + sectorCount(once) * sizeof(SectorBlock));
    }
    return loaded;
  };
  {
    const Loaded first = loadOnce(kFirstHeapPattern);
    const Loaded second = loadOnce(kSecondHeapPattern);
    const bool alike = first.code == second.code && first.err == second.err && first.header == second.header &&
                       first.blocks == second.blocks;
    if (!alike) {
      std::fprintf(stderr, "loadMap: %d, then %d; \"%s\", then \"%s\"; headers %s\n", first.code, second.code,
                   first.err.c_str(), second.err.c_str(), first.header == second.header ? "alike" : "differ");
    }
    fuzzCheck(alike, "two loads of one map differ as the heap does: memory nothing wrote was read");
  }
  const int code = loadMap(map, dir + "/m.mp", &err);
  if (code != 0) {
    if (std::getenv("SECTORMAP_FUZZ_VERBOSE") != nullptr) std::fprintf(stderr, "loadMap %d: %s\n", code, err.c_str());
    fuzzCheck(code >= 1 && code <= 5, "loadMap returned a code it does not document");
    fuzzCheck(!err.empty(), "loadMap failed without a reason");
    return 0;
  }
  fuzzCheck(map.vertsX == map.sectorsX * kSectorCells + 1 && map.vertsY == map.sectorsY * kSectorCells + 1,
            "the vertex counts do not follow the sector counts");
  checkSavesBack(map, parts);

  // The tool's operations on the loaded map.
  rebuildNormals(map);
  exportGround(map, dir + "/ground.bmp", &err);
  exportWater(map, dir + "/water.bmp", -1, &err);
  importGround(map, dir + "/ground.bmp", &err);

  // Saved and loaded again, the map is the same.
  err.clear();
  fuzzCheck(saveMap(map, dir + "/", "n", &err) == 0, "a loaded map cannot be saved");
  TerrainMap again;
  fuzzCheck(loadMap(again, dir + "/n.mp", &err) == 0, "a saved map cannot be loaded");
  std::vector<uint8_t> first, second;
  writeMapFile(&first, map);
  writeMapFile(&second, again);
  fuzzCheck(first == second, "the header differs after a save and a load");
  fuzzCheck(sameBlocks(map, again), "the sectors differ after a save and a load");
  removeWater(again);
  return 0;
}
