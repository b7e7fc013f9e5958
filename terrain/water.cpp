#include "terrain/water.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "map/vertex_rows.h"
#include "platform/progress.h"
#include "platform/input_file.h"
#include "terrain/covered_ground.h"
#include "terrain/picture_import.h"

namespace {

// The word stored in waterIds: negative ids become 0, others keep their low
// 16 bits, so 70000 lands on 4464 and 65535 on the "no water" word 0xFFFF.
inline int16_t storedWaterId(int32_t waterId) {
  uint32_t id = waterId < 0 ? 0u : static_cast<uint32_t>(waterId);
  return static_cast<int16_t>(static_cast<uint16_t>(id & 0xFFFFu));
}

// The word stored in waterTiles: the low 14 bits of the chosen tile code, or
// 0 when the index lies past the table.
inline uint16_t storedWaterTile(const TerrainMap& map, int32_t tileCodeIndex) {
  uint64_t i = tileCodeIndex < 0 ? 0u : static_cast<uint64_t>(tileCodeIndex);
  if (i >= map.tileCodeCount || i >= map.tileCodes.size()) return 0;
  return static_cast<uint16_t>(map.tileCodes[i] & 0x3FFFu);
}

}  // namespace

int importWater(TerrainMap& map, const std::string& path, int32_t waterId, int32_t tileCodeIndex,
                std::string* err, std::string* warning, const ImportSettings& settings) {
  if (warning != nullptr) warning->clear();
  std::string reason;
  auto refused = [&] {
    if (err != nullptr) *err = reason;
    return -1;
  };
  VertexRect target;
  if (regionRect(map, settings.region, &target, &reason) != 0) return refused();
  InputFile file;
  if (!file.open(path, &reason)) {
    reason = "cannot open: " + reason;
    return refused();
  }
  PictureCollector collector(map, settings, PictureMeaning::kWater);
  if (readBmpRows(file, collector.sink(), &reason) != 0) return refused();
  file.close();
  CoveredSamples covered;
  if (collector.finish(&covered, &reason) != 0) return refused();
  const VertexRect& r = covered.rect;
  const int16_t idWord = storedWaterId(waterId);
  const uint16_t tileWord = storedWaterTile(map, tileCodeIndex);
  const TerrainVertex blank{0, 0, 0, packedUpNormal};

  // One thread: pixels of neighbouring rows stamp the same tile words and
  // raise the same flags.
  Progress progress("importing water", r.height, "rows");
  for (uint32_t j = 0; j < r.height; ++j, progress.advance()) {
    for (uint32_t i = 0; i < r.width; ++i) {
      const uint64_t at = uint64_t{j} * r.width + i;
      if (covered.weights[at] == 0) continue;
      TerrainVertex water = blank;
      water.height = covered.heights[at];
      const auto gx = static_cast<int32_t>(r.x + i), gy = static_cast<int32_t>(r.y + j);
      // A map without vertex storage takes no water and no tiles.
      if (setVertex(map, gx, gy, 1, water) != 0) continue;
      // The last column and row of the covered area own no tile of their own.
      if (i + 1 >= r.width || j + 1 >= r.height) continue;
      uint64_t block;
      int32_t tile;
      tileOf(map, gx, gy, &block, &tile);
      if (block >= sectorCount(map)) continue;
      map.sectors[block].waterIds[tile] = idWord;
      map.sectors[block].waterTiles[tile] = tileWord;
    }
  }
  if (warning != nullptr) *warning = collector.sizeWarning();
  return 0;
}

int exportWater(const TerrainMap& map, const std::string& path, int32_t waterId, std::string* err,
                std::string* warning, const ImportSettings& settings) {
  VertexRect r;
  std::string reason;
  if (regionRect(map, settings.region, &r, &reason) != 0) {
    if (err != nullptr) *err = reason;
    return 0;
  }
  RgbImage image;
  // Fresh pixels are black; a map without sectors keeps them so.
  resizeImage(image, r.width, r.height);
  // With at least one sector each way both counts are at least 33, so the
  // clamped coordinates stay inside the map.
  const auto lastTileX = static_cast<int32_t>(map.vertsX) - 2;
  const auto lastTileY = static_cast<int32_t>(map.vertsY) - 2;
  forEachRegionRun(map, r, "exporting water", [&](uint64_t j, const CellRun& run) {
    const SectorBlock& home = map.sectors[run.block];
    uint8_t* pixels = image.row(static_cast<uint32_t>(j));
    const int32_t tileY = std::min(static_cast<int32_t>(r.y + j), lastTileY);
    for (int64_t i = 0; i < run.count; ++i) {
      const auto x = static_cast<int32_t>(run.x + static_cast<uint64_t>(i));
      uint64_t block;
      int32_t tile;
      tileOf(map, std::min(x, lastTileX), tileY, &block, &tile);
      const int32_t id = shownWaterId(map.sectors[block], tile);
      const bool wet = id >= 0 && (waterId < 0 || waterId == id);
      const auto level = static_cast<uint8_t>((wet ? home.waterLayer : home.groundLayer)[run.cell + i].height >> 8);
      uint8_t* bgr = pixels + uint64_t{static_cast<uint32_t>(x) - r.x} * 3;
      bgr[0] = level;
      bgr[1] = wet ? 0 : level;
      bgr[2] = wet ? 0 : level;
    }
  });

  if (writeBmp(image, path, &reason, warning) != 0 && err != nullptr) *err = reason;
  return 0;
}

void removeWater(TerrainMap& map) {
  if (map.sectors == nullptr) return;
  const uint64_t blocks = sectorCount(map);
  for (uint64_t b = 0; b < blocks; ++b) map.sectors[b].waterFlag = 0;
}
