/*
 * Builds a whole map from one seeded random generator: header, then vertices, then the tiles and
 * water of each sector. The parts share that generator, so adding, dropping or moving a draw
 * changes everything generated after it.
 */
#include "testing/map_generator.h"
#include "map/vertex_rows.h"

#include <cmath>
#include <random>

Status generateMap(TerrainMap& map, const MapGeneratorOptions& o) {
  freeMap(map);
  if (Status sized = sizeMap(map, o.sectorsX, o.sectorsY); !sized.ok()) return sized;
  std::mt19937 rng(o.seed);
  // `n` must not be 0, since it is the divisor.
  auto uniform = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };

  map.heightScale = o.heightScale;
  map.headerWord1 = 0x00010002u;
  map.headerWord2 = rng();
  map.headerWord3 = 0xDEADBEEFu;
  map.recordCount = o.recordCount;
  map.valueCount = o.valueCount;
  map.tileCodeCount = o.tileCodeCount;
  for (uint16_t i = 0; i < o.recordCount; ++i) {
    HeaderRecord r{1000u + i, {}};
    for (float& v : r.recordValues) v = static_cast<float>(uniform(100000)) / 64.0f;
    map.headerRecords.push_back(r);
  }
  for (uint32_t i = 0; i < o.valueCount; ++i) map.headerValues.push_back(rng());
  // Tile codes with their top bits set, so that the 14-bit cut shows.
  for (uint32_t i = 0; i < o.tileCodeCount; ++i) map.tileCodes.push_back(0xC0000000u | (0x100u * (i + 1)) | i);

  const double fx = 6.2831853 / 97.0, fy = 6.2831853 / 71.0;
  for (int32_t y = 0; y < static_cast<int32_t>(map.vertsY); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(map.vertsX); ++x) {
      uint16_t height;
      if (o.hills) {
        // The waves keep h between 0.05 and 0.95, so heights run from 3000 to 57,199 with the
        // noise and fit 16 bits.
        double h = 0.5 + 0.25 * std::sin(x * fx) * std::cos(y * fy) + 0.2 * std::sin((x + 2 * y) * fx * 0.37);
        height = static_cast<uint16_t>(std::lround(std::fmin(std::fmax(h, 0.0), 1.0) * 60000.0) + uniform(200));
      } else {
        height = static_cast<uint16_t>(uniform(65536));
      }
      int8_t dx = o.randomOffsets ? static_cast<int8_t>(static_cast<int>(uniform(256)) - 128) : 0;
      int8_t dy = o.randomOffsets ? static_cast<int8_t>(static_cast<int>(uniform(256)) - 128) : 0;
      setVertex(map, x, y, 0, TerrainVertex{dx, dy, height, packedUpNormal});
    }
  }
  uint64_t blocks = sectorCount(map);
  for (uint64_t b = 0; b < blocks; ++b) {
    SectorBlock& block = map.sectors[b];
    for (int t = 0; t < kTileWords; ++t) block.groundTiles[t] = static_cast<uint16_t>(uniform(65536));
    block.waterFlag = 0;
    resetSectorWater(map, b);
    // The draw is 0 to 999, so a share of 0 leaves every sector dry, 1 fills them all and 0.5
    // takes draws below 500. Dry sectors keep the reset water from above.
    if (static_cast<double>(uniform(1000)) >= o.waterShare * 1000.0) continue;
    block.waterFlag = 3;
    int16_t id = static_cast<int16_t>(uniform(4));
    uint16_t level = static_cast<uint16_t>(20000 + uniform(20000));
    for (TerrainVertex& v : block.waterLayer) v = TerrainVertex{0, 0, level, packedUpNormal};
    for (int t = 0; t < kTileWords; ++t) {
      block.waterIds[t] = id;
      // Without tile codes there is nothing to pick from, and uniform(0) would divide by zero.
      block.waterTiles[t] = map.tileCodeCount > 0 ? static_cast<uint16_t>(map.tileCodes[uniform(map.tileCodeCount)] & 0x3FFF) : 0;
    }
  }
  return {};
}
