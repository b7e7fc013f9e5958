// Loads a map from fuzzed header and sector files, then holds the loader to
// its word: what it accepted saves back to the bytes it read, and the
// operations of the tool run on it within bounded time and memory. The
// GDAL driver's reading (gdal/map_raster.h) is held to the loader: it opens
// what the loader opens, refuses in its words what it refuses, and reads
// every block of an accepted map, twice alike, as the loader read it.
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
#include "gdal/map_raster.h"
#include "map/map_files.h"
#include "map/terrain_map.h"
#include "map/vertex_rows.h"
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

// Every block of every band and of the water ids of `raster`; false on the
// first block refused, with its status in `code`.
bool readEveryBlock(MapRaster& raster, std::vector<uint8_t>* pixels, int* code) {
  std::string err;
  std::vector<uint8_t> block(kVertexBlock * kVertexBlock * sizeof(float));
  const uint32_t across = (vertexColumns(raster) + kVertexBlock - 1) / kVertexBlock;
  const uint32_t down = (vertexRows(raster) + kVertexBlock - 1) / kVertexBlock;
  for (VertexBand band : {VertexBand::kWorldHeight, VertexBand::kHeight16, VertexBand::kWaterSurface}) {
    for (uint32_t by = 0; by < down; ++by) {
      for (uint32_t bx = 0; bx < across; ++bx) {
        *code = readVertexBlock(raster, band, bx, by, block.data(), &err);
        if (*code != 0) return false;
        pixels->insert(pixels->end(), block.begin(), block.end());
      }
    }
  }
  const TerrainMap& header = raster.source.header;
  uint16_t ids[kTileWords];
  for (uint32_t sy = 0; sy < header.sectorsY; ++sy) {
    for (uint32_t sx = 0; sx < header.sectorsX; ++sx) {
      *code = readTileBlock(raster, sx, sy, ids, &err);
      if (*code != 0) return false;
      pixels->insert(pixels->end(), reinterpret_cast<uint8_t*>(ids), reinterpret_cast<uint8_t*>(ids + kTileWords));
    }
  }
  return true;
}

void checkRaster(const std::string& path, int loaded, const std::string& loadErr, const TerrainMap& map) {
  MapRaster raster;
  std::string err;
  const int opened = openMapRaster(raster, path, 1, &err);
  if (loaded != 0 && loaded != 4 && loaded != 5) {
    if (opened != loaded || err != loadErr) {
      std::fprintf(stderr, "loadMap: %d \"%s\"; raster: %d \"%s\"\n", loaded, loadErr.c_str(), opened, err.c_str());
    }
    fuzzCheck(opened == loaded && err == loadErr, "the raster opens what the loader refuses, or in other words");
    return;
  }
  fuzzCheck(opened == 0, "the raster refuses a header the loader accepts");
  // A long map without sectors has many blocks of nothing (each block 4 KiB
  // however few vertices it holds): not worth a run's memory.
  const uint64_t blocks = (uint64_t{vertexColumns(raster)} + kVertexBlock - 1) / kVertexBlock *
                          ((uint64_t{vertexRows(raster)} + kVertexBlock - 1) / kVertexBlock);
  if (blocks > 1024) return;
  std::vector<uint8_t> first, second;
  int code = 0;
  const bool all = readEveryBlock(raster, &first, &code);
  if (loaded != 0) {
    fuzzCheck(!all && (code == 4 || code == 5), "the raster reads a map whose sector files the loader refuses");
    return;
  }
  fuzzCheck(all, "the raster refuses a block of a map the loader accepts");
  // Read again from files freshly read, the blocks are the same.
  MapRaster again;
  fuzzCheck(openMapRaster(again, path, 1, &err) == 0 && readEveryBlock(again, &second, &code),
            "the raster reads a map once, not twice");
  fuzzCheck(first == second, "the raster reads other pixels the second time");
  // The 16-bit band holds the heights the loader read, by the home rule.
  if (sectorCount(map) == 0) return;
  const uint32_t across = (map.vertsX + kVertexBlock - 1) / kVertexBlock;
  const uint32_t down = (map.vertsY + kVertexBlock - 1) / kVertexBlock;
  const size_t blockBytes = kVertexBlock * kVertexBlock * sizeof(float);
  for (uint32_t y = 0; y < map.vertsY; ++y) {
    forEachHomeRun(map, y, 0, map.vertsX, [&](const CellRun& run) {
      for (int64_t i = 0; i < run.count; ++i) {
        const uint64_t x = run.x + static_cast<uint64_t>(i);
        const size_t block = (uint64_t{across} * down) + (y / kVertexBlock) * across + x / kVertexBlock;
        uint16_t height;
        std::memcpy(&height,
                    first.data() + block * blockBytes + ((y % kVertexBlock) * kVertexBlock + x % kVertexBlock) * 2, 2);
        fuzzCheck(height == map.sectors[run.block].groundLayer[run.cell + i].height,
                  "the raster's 16-bit height is not the loader's");
      }
    });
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
  // A refused load may still hold what it reserved for the sectors, which
  // the raster's open would claim again beside it.
  if (code != 0) freeMap(map);
  checkRaster(dir + "/m.mp", code, err, map);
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
