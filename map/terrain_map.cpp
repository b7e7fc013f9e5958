/*
 * Sizes, moves and releases the sector storage of a map, and puts a sector's water layer back to
 * flat defaults. The sectors pointer is only a view into sectorStorage, so the functions that
 * release or move the storage also update the pointer. Sizing drops the old blocks first, so even
 * a failed call loses them.
 */
#include "map/terrain_map.h"

#include <cstdint>
#include <utility>

void resetSectorWater(TerrainMap& map, uint64_t blockIndex) { resetSectorWater(map, map.sectors[blockIndex]); }

void resetSectorWater(const TerrainMap& map, SectorBlock& block) {
  const TerrainVertex still{0, 0, 0, packedUpNormal};
  for (TerrainVertex& v : block.waterLayer) v = still;
  // Both tests matter: freeMap empties the table but leaves the count. The mask keeps the low 14
  // bits, so 0xC005 gives tile 5.
  uint16_t tile = map.tileCodeCount > 0 && !map.tileCodes.empty()
                      ? static_cast<uint16_t>(map.tileCodes[0] & 0x3FFF)
                      : 0;
  for (int i = 0; i < kTileWords; ++i) {
    block.waterTiles[i] = tile;
    block.waterIds[i] = -1;
  }
}

void freeMap(TerrainMap& map) {
  map.sectors = nullptr;
  map.sectorStorage.release();
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
  std::vector<HeaderRecord>().swap(map.headerRecords);
  std::vector<uint32_t>().swap(map.headerValues);
  std::vector<uint32_t>().swap(map.tileCodes);
}

TerrainMap::~TerrainMap() { freeMap(*this); }

TerrainMap::TerrainMap(TerrainMap&& other) noexcept { *this = std::move(other); }

TerrainMap& TerrainMap::operator=(TerrainMap&& other) noexcept {
  if (this == &other) return *this;
  // Copies only the header part, so `other` keeps its sector counts although its blocks are gone.
  static_cast<MapHeader&>(*this) = other;
  headerRecords = std::move(other.headerRecords);
  headerValues = std::move(other.headerValues);
  tileCodes = std::move(other.tileCodes);
  sectorStorage = std::move(other.sectorStorage);
  sectors = std::exchange(other.sectors, nullptr);
  vertsX = other.vertsX;
  vertsY = other.vertsY;
  return *this;
}

Status sizeMap(TerrainMap& map, uint32_t sectorsX, uint32_t sectorsY) {
  map.sectors = nullptr;
  map.sectorStorage.release();
  map.sectorsX = sectorsX;
  map.sectorsY = sectorsY;
  // Stays 0 until the storage is reserved, so after a failure no coordinate counts as inside the
  // map.
  map.vertsX = map.vertsY = 0;
  if (sectorsX > kMaxSectorsPerAxis || sectorsY > kMaxSectorsPerAxis) {
    return fail(FailureCode::kTooManySectors, "more vertices along an axis than a signed 32-bit coordinate reaches");
  }
  uint64_t bytes = 0;
  // Capped counts multiply to less than 2^52, but times 18961 bytes a block that can still pass
  // 2^64.
  if (__builtin_mul_overflow(uint64_t{sectorsX} * sectorsY, uint64_t{sizeof(SectorBlock)}, &bytes)) {
    return fail(FailureCode::kTooLarge, "the sector blocks would take more bytes than 64 bits count");
  }
  // Fresh anonymous pages read as zero, so the blocks start zeroed.
  if (Status reserved = map.sectorStorage.reserve(bytes); !reserved.ok()) return reserved;
  if (bytes > 0) map.sectors = reinterpret_cast<SectorBlock*>(map.sectorStorage.data());
  // 3 sectors give 97 vertices, and 0 sectors give 1, so a nonzero vertsX does not prove there are
  // blocks.
  map.vertsX = sectorsX * kSectorCells + 1;
  map.vertsY = sectorsY * kSectorCells + 1;
  return {};
}
