#include "terrain/water.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>
#include <vector>
#include <cstdint>
#include <string>

#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "map/vertex_rows.h"
#include "platform/messages.h"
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

// What a person may have painted as water: blue well ahead of red and
// green, as an editor's soft brush leaves it (rgb(10,20,200)).
inline bool isNearBluePixel(const uint8_t* bgr) {
  return !isWaterPixel(bgr) && bgr[0] != 0 && 4 * bgr[1] <= bgr[0] && 4 * bgr[2] <= bgr[0];
}

// What the arguments came to in the tiles stamped, where that differs from
// what they say, told in `warnings`.
void tellStamps(const TerrainMap& map, int32_t waterId, int32_t tileCodeIndex, Warnings& warnings) {
  const int16_t idWord = storedWaterId(waterId);
  if (waterId < 0) {
    warnings.add("water id " + std::to_string(waterId) + " is negative: taken as 0");
  } else if (idWord < 0) {
    warnings.add("water id " + std::to_string(waterId) + " is stored as " +
                 std::to_string(static_cast<uint16_t>(idWord)) + ", which means no water");
  } else if (idWord != waterId) {
    warnings.add("water id " + std::to_string(waterId) + " is stored as " + std::to_string(idWord) +
                 ", its low 16 bits");
  }
  if (tileCodeIndex < 0) {
    warnings.add("tile code index " + std::to_string(tileCodeIndex) + " is negative: taken as 0");
  }
  const uint64_t index = tileCodeIndex < 0 ? 0u : static_cast<uint64_t>(tileCodeIndex);
  if (index >= map.tileCodeCount || index >= map.tileCodes.size()) {
    warnings.add("tile code index " + std::to_string(index) + " is past the tile-code table (" +
                 std::to_string(map.tileCodeCount) + " codes): code 0 written");
  }
}

}  // namespace

Status readWaterBitmap(TerrainMap& map, const std::string& path, int32_t waterId, int32_t tileCodeIndex,
                       Warnings* warnings, const ImportSettings& settings, WaterImportCounts* counts) {
  const Result<VertexRect> region = regionRect(map, settings.region);
  if (!region.ok()) return region.status();
  InputFile file;
  if (Status opened = file.open(path); !opened.ok()) return fail(FailureCode::kRefused, "cannot open: " + opened.reason());
  PictureCollector collector(map, settings, PictureMeaning::kWater);
  // The pixels kept are counted on their way to the collector: how many are
  // water, and how many only look like it.
  WaterImportCounts counted;
  const RowSink collect = collector.sink();
  uint32_t keptColumns = 0;
  RowSink counting;
  counting.begin = [&](const PictureShape& shape) {
    Result<KeptRows> kept = collect.begin(shape);
    keptColumns = kept.ok() ? kept.value().endColumn : 0;
    return kept;
  };
  counting.row = [&](uint32_t y, const SampleRow& row) {
    if (row.bgr != nullptr) {
      for (uint32_t x = 0; x < keptColumns; ++x) {
        const uint8_t* bgr = row.bgr + uint64_t{x} * 3;
        if (isWaterPixel(bgr)) {
          ++counted.waterPixels;
        } else if (isNearBluePixel(bgr)) {
          ++counted.nearBluePixels;
        }
      }
    }
    collect.row(y, row);
  };
  if (Status read = readBmpRows(file, counting, BmpUse::kWater); !read.ok()) return read;
  file.close();
  CoveredSamples covered;
  collector.finish(&covered);
  const VertexRect& r = covered.rect;
  const int16_t idWord = storedWaterId(waterId);
  const uint16_t tileWord = storedWaterTile(map, tileCodeIndex);
  const TerrainVertex blank{0, 0, 0, packedUpNormal};
  // The sectors this import marks are told apart from those already wet by
  // lowering every flag first and raising the old ones again at the end:
  // setVertex alone decides which sectors a vertex marks.
  // Everything is allocated before the flags are lowered.
  const uint64_t blocks = map.sectors == nullptr ? 0 : sectorCount(map);
  std::vector<uint8_t> flags(blocks);
  std::vector<bool> stamped(blocks * kTileWords);
  // One thread: pixels of neighbouring rows stamp the same tile words and
  // raise the same flags.
  Progress progress("importing water", r.height, "rows");
  for (uint64_t b = 0; b < blocks; ++b) std::swap(flags[b], map.sectors[b].waterFlag);
  for (uint32_t j = 0; j < r.height; ++j, progress.advance()) {
    for (uint32_t i = 0; i < r.width; ++i) {
      const uint64_t at = uint64_t{j} * r.width + i;
      if (covered.weights[at] == 0) continue;
      TerrainVertex water = blank;
      water.height = covered.heights[at];
      const auto gx = static_cast<int32_t>(r.x + i), gy = static_cast<int32_t>(r.y + j);
      // A map without vertex storage takes no water and no tiles.
      if (setVertex(map, gx, gy, 1, water) != 0) continue;
      ++counted.waterVertices;
      // The last column and row of the covered area own no tile of their own.
      if (i + 1 >= r.width || j + 1 >= r.height) continue;
      uint64_t block;
      int32_t tile;
      tileOf(map, gx, gy, &block, &tile);
      if (block >= sectorCount(map)) continue;
      map.sectors[block].waterIds[tile] = idWord;
      map.sectors[block].waterTiles[tile] = tileWord;
      if (!stamped[block * kTileWords + static_cast<uint64_t>(tile)]) {
        stamped[block * kTileWords + static_cast<uint64_t>(tile)] = true;
        ++counted.tilesStamped;
      }
    }
  }
  for (uint64_t b = 0; b < blocks; ++b) {
    SectorBlock& block = map.sectors[b];
    if (block.waterFlag != 0) ++counted.sectorsMarked;
    if (block.waterFlag == 0) block.waterFlag = flags[b];
  }
  if (counts != nullptr) *counts = counted;
  if (warnings != nullptr) {
    warnings->add(collector.sizeWarning());
    if (counted.waterPixels == 0) {
      std::string line = "no pure-blue pixel (red 0, green 0, blue 1 to 255) where the bitmap covers the map: no "
                         "water written";
      if (counted.nearBluePixels > 0) {
        line += "; " + grouped(counted.nearBluePixels) + " pixel" + (counted.nearBluePixels == 1 ? " is" : "s are") +
                " near-blue (such as rgb(10,20,200)), which is not water: paint water with red 0 and green 0";
      }
      warnings->add(line);
    }
    if (counted.tilesStamped > 0) tellStamps(map, waterId, tileCodeIndex, *warnings);
  }
  return {};
}

int importWater(TerrainMap& map, const std::string& path, int32_t waterId, int32_t tileCodeIndex,
                std::string* err, Warnings* warnings, const ImportSettings& settings, WaterImportCounts* counts) {
  return statusCode(readWaterBitmap(map, path, waterId, tileCodeIndex, warnings, settings, counts), err);
}

Status writeWaterBitmap(const TerrainMap& map, const std::string& path, int32_t waterId, Warnings* warnings,
                        const ImportSettings& settings) {
  const Result<ExportTarget<int>> target = exportTarget(map, formatForName(formatNameOf(path, settings), kBmpNames, 0, "BMP"), settings);
  if (!target.ok()) return target.status();
  const VertexRect r = target.value().rect;
  RgbImage image;
  std::atomic<bool> shown{false};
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
      if (wet) shown.store(true, std::memory_order_relaxed);
      const auto level = static_cast<uint8_t>((wet ? home.waterLayer : home.groundLayer)[run.cell + i].height >> 8);
      uint8_t* bgr = pixels + uint64_t{static_cast<uint32_t>(x) - r.x} * 3;
      bgr[0] = level;
      bgr[1] = wet ? 0 : level;
      bgr[2] = wet ? 0 : level;
    }
  });

  const Status written = writeBmpFile(image, path, warnings);
  if (waterId >= 0 && !shown.load()) warn(warnings, "no tile has water id " + std::to_string(waterId));
  return written;
}

int exportWater(const TerrainMap& map, const std::string& path, int32_t waterId, std::string* err,
                Warnings* warnings, const ImportSettings& settings) {
  const Status written = writeWaterBitmap(map, path, waterId, warnings, settings);
  if (!written.ok() && err != nullptr) *err = written.reason();
  return 0;
}

void removeWater(TerrainMap& map) {
  if (map.sectors == nullptr) return;
  const uint64_t blocks = sectorCount(map);
  for (uint64_t b = 0; b < blocks; ++b) map.sectors[b].waterFlag = 0;
}

WaterGround waterGroundOf(const TerrainMap& map) {
  WaterGround kept;
  if (map.sectors == nullptr) return kept;
  const uint64_t blocks = sectorCount(map);
  uint64_t wet = 0;
  for (uint64_t b = 0; b < blocks; ++b) wet += map.sectors[b].waterFlag != 0 ? 1 : 0;
  // 2 KiB a sector with water, allocated once.
  kept.blocks.reserve(wet);
  kept.ground.reserve(wet * kSectorCells * kSectorCells);
  for (uint64_t b = 0; b < blocks; ++b) {
    const SectorBlock& block = map.sectors[b];
    if (block.waterFlag == 0) continue;
    kept.blocks.push_back(b);
    for (int32_t cy = 0; cy < kSectorCells; ++cy)
      for (int32_t cx = 0; cx < kSectorCells; ++cx) {
        // A copy: the packed block's fields may not be aligned for a reference.
        const uint16_t height = block.groundLayer[cy * kSectorVerts + cx].height;
        kept.ground.push_back(height);
      }
  }
  return kept;
}

void tellWaterLevels(const TerrainMap& map, const WaterGround& before, Warnings* warnings) {
  struct Count {
    uint64_t vertices = 0;  // of the water id
    uint64_t under = 0;     // under the ground now
    uint64_t far = 0;       // more than kFarAboveGround above it now
    uint64_t underBefore = 0, farBefore = 0;  // the same before the import
    uint64_t covered = 0;   // of those under it, put there by the import
    uint64_t farAbove = 0;  // of those far above it, left there by the import
  };
  std::map<int32_t, Count> byId;
  constexpr int64_t kChange = 256;  // less is what an 8-bit round trip loses
  for (size_t k = 0; k < before.blocks.size(); ++k) {
    const SectorBlock& block = map.sectors[before.blocks[k]];
    const uint16_t* was = before.ground.data() + k * kSectorCells * kSectorCells;
    for (int32_t cy = 0; cy < kSectorCells; ++cy) {
      for (int32_t cx = 0; cx < kSectorCells; ++cx) {
        const int32_t id = shownWaterId(block, cy / 2 * kSectorTiles + cx / 2);
        if (id < 0) continue;
        const int32_t cell = cy * kSectorVerts + cx;
        const int64_t water = block.waterLayer[cell].height;
        const int64_t now = block.groundLayer[cell].height, old = was[cy * kSectorCells + cx];
        Count& n = byId[id];
        ++n.vertices;
        n.under += now > water ? 1 : 0;
        n.far += water - now > int64_t{kFarAboveGround} ? 1 : 0;
        n.underBefore += old > water ? 1 : 0;
        n.farBefore += water - old > int64_t{kFarAboveGround} ? 1 : 0;
        if (now > water && old <= water) ++n.covered;
        if (water - now > int64_t{kFarAboveGround} && water - old <= int64_t{kFarAboveGround} && old - now > kChange)
          ++n.farAbove;
      }
    }
  }
  // A shore's water runs under the ground and a deep lake stands high above
  // it: only a body of water that the import left mostly under the ground,
  // or mostly far above it, where it was not so before, is told.
  for (auto [id, n] : byId) {
    if (n.under * 2 <= n.vertices || n.underBefore * 2 > n.vertices) n.covered = 0;
    if (n.far * 2 <= n.vertices || n.farBefore * 2 > n.vertices) n.farAbove = 0;
    if (n.covered == 0 && n.farAbove == 0) continue;
    std::string text = "water id " + std::to_string(id) + ": ";
    if (n.covered > 0)
      text += grouped(n.under) + " of its " + grouped(n.vertices) + " vertices are now under the new ground (" +
              grouped(n.covered) + " put there by this import)";
    if (n.covered > 0 && n.farAbove > 0) text += ", ";
    if (n.farAbove > 0)
      text += grouped(n.far) + " of its " + grouped(n.vertices) + " vertices now more than " +
              grouped(kFarAboveGround) + " height units above it (" + grouped(n.farAbove) + " left there by this import)";
    warn(warnings, text + "; the water kept its heights: draw it again for the new ground with \"/gw\", or "
                          "remove all water with \"/rw\"");
  }
}
