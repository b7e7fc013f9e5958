#ifndef SECTORMAP_MAP_TERRAIN_MAP_H_
#define SECTORMAP_MAP_TERRAIN_MAP_H_

// The map in memory: the sector blocks in file layout, the header and its
// tables, how a vertex coordinate finds its cells, and the map's sizing.

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/page_buffer.h"

static_assert(std::endian::native == std::endian::little,
              "sector blocks are kept in file byte order");

/// Grid cells along one side of a sector: a map of X sectors across is
/// kSectorCells * X cells wide.
constexpr int32_t kSectorCells = 32;
/// Vertices along one side of a sector (its last ones are shared).
constexpr int32_t kSectorVerts = kSectorCells + 1;
/// Vertex cells in one layer of a sector.
constexpr int32_t kLayerCells = kSectorVerts * kSectorVerts;
/// Tiles along one side of a sector, each two cells wide.
constexpr int32_t kSectorTiles = kSectorCells / 2;
/// Tile words in one tile layer of a sector.
constexpr int32_t kTileWords = kSectorTiles * kSectorTiles;
/// `packNormal(0, 0, 1)`: the normal of flat ground and of every water vertex.
constexpr uint32_t packedUpNormal = 0xFA1F43E8u;

#pragma pack(push, 1)
/// One vertex: two little-endian words, offsets and height, then the normal.
struct TerrainVertex {
  int8_t dx;        ///< offset along x in 1/256 of the grid spacing
  int8_t dy;        ///< offset along y in 1/256 of the grid spacing
  uint16_t height;  ///< world height = height * heightScale / 65536
  uint32_t normal;  ///< PackedNormal
};

/// One sector, byte for byte the body of a sector file with water.
struct SectorBlock {
  uint8_t waterFlag;
  TerrainVertex groundLayer[kLayerCells];
  TerrainVertex waterLayer[kLayerCells];
  uint16_t groundTiles[kTileWords];
  uint16_t waterTiles[kTileWords];
  int16_t waterIds[kTileWords];
};
#pragma pack(pop)

static_assert(sizeof(TerrainVertex) == 8);
static_assert(sizeof(SectorBlock) == 18961);
static_assert(offsetof(SectorBlock, waterLayer) == 8713);
static_assert(offsetof(SectorBlock, groundTiles) == 17425);
static_assert(offsetof(SectorBlock, waterIds) == 18449);

/// A header record, carried from load to save unchanged.
struct HeaderRecord {
  uint32_t recordId;
  float recordValues[10];
};

/// The fixed fields of a header file, in file order.
struct MapHeader {
  float heightScale = 0;
  uint32_t sectorsX = 0;
  uint32_t sectorsY = 0;
  uint32_t headerWord1 = 0;
  uint32_t headerWord2 = 0;
  uint32_t valueCount = 0;
  uint32_t headerWord3 = 0;
  uint16_t recordCount = 0;
  uint32_t tileCodeCount = 0;
};

/// A map in memory: its header, its tables and all sector blocks in one
/// buffer (block index = sector row * sectorsX + sector column). The map
/// owns all of it and frees it when it goes.
struct TerrainMap : MapHeader {
  std::vector<HeaderRecord> headerRecords;
  std::vector<uint32_t> headerValues;
  std::vector<uint32_t> tileCodes;
  PageBuffer sectorStorage;
  SectorBlock* sectors = nullptr;  ///< the blocks in sectorStorage; null when there are none
  uint32_t vertsX = 0;             ///< kSectorCells * sectorsX + 1, set by sizeMap
  uint32_t vertsY = 0;             ///< kSectorCells * sectorsY + 1, set by sizeMap

  TerrainMap() = default;
  ~TerrainMap();
  /// A moved map hands over all it holds and is left without blocks.
  TerrainMap(TerrainMap&& other) noexcept;
  TerrainMap& operator=(TerrainMap&& other) noexcept;
  TerrainMap(const TerrainMap&) = delete;
  TerrainMap& operator=(const TerrainMap&) = delete;
};

/// The first word of a vertex: dx in bits 0-7, dy in 8-15, height in 16-31.
inline uint32_t firstWord(const TerrainVertex& v) {
  return static_cast<uint8_t>(v.dx) | (static_cast<uint32_t>(static_cast<uint8_t>(v.dy)) << 8) |
         (static_cast<uint32_t>(v.height) << 16);
}

/// The world height of a stored height under `heightScale`, exactly:
/// (height x 2^-16) x heightScale in double (16 bits by 24 fit in one).
inline double exactWorldHeight(uint16_t height, float heightScale) {
  return (static_cast<double>(height) * 0x1p-16) * static_cast<double>(heightScale);
}

/// The world height of a stored height as the map's floats hold it: the
/// exact one rounded once to float. Every world height of the tool is this.
inline float worldHeightOf(uint16_t height, float heightScale) {
  return static_cast<float>(exactWorldHeight(height, heightScale));
}

/// Number of sector blocks of a map.
inline uint64_t sectorCount(const TerrainMap& map) {
  return static_cast<uint64_t>(map.sectorsX) * map.sectorsY;
}

/// Sector and local index of a global vertex column or row: the first
/// vertex of every sector after the first belongs to the sector before it,
/// as its local index kSectorCells. `v` must not be negative.
inline void homeOf(int64_t v, int64_t* sector, int64_t* local) {
  *sector = v / kSectorCells;
  *local = v % kSectorCells;
  if (*local == 0 && *sector > 0) {
    *sector -= 1;
    *local = kSectorCells;
  }
}

/// Gives the water layer and water tile words of block `block` their
/// defaults; leaves the flag, the ground and the ground tiles alone.
void resetSectorWater(TerrainMap& map, uint64_t block);

/// The same for `block`, a block of `map` or one read apart from it.
void resetSectorWater(const TerrainMap& map, SectorBlock& block);

/// Block index of the tile word of vertex (x, y), and the word's index in
/// that block. Valid for 0 <= x < vertsX - 1 and 0 <= y < vertsY - 1.
inline void tileOf(const TerrainMap& map, int32_t x, int32_t y, uint64_t* block, int32_t* tile) {
  constexpr int32_t kCellsPerTile = kSectorCells / kSectorTiles;
  *block = static_cast<uint64_t>(y / kSectorCells) * map.sectorsX + static_cast<uint64_t>(x / kSectorCells);
  *tile = (y % kSectorCells) / kCellsPerTile * kSectorTiles + (x % kSectorCells) / kCellsPerTile;
}

/// The most sectors along an axis: the last vertex coordinate,
/// kSectorCells * count, must fit a signed 32-bit coordinate.
constexpr uint32_t kMaxSectorsPerAxis = (INT32_MAX - 1) / kSectorCells;

/// Sizes `map` for `sectorsX` x `sectorsY` sectors, the one place a map
/// gets its size: sets the sector counts and vertsX and vertsY, and reserves
/// zeroed storage for the blocks (`sectors` stays null when a count is 0).
/// The tables and the header's other fields are left alone. Fails (the map
/// then holds no blocks) with kTooManySectors for more than
/// kMaxSectorsPerAxis along an axis, kTooLarge when the blocks' bytes do not
/// fit 64 bits, kOutOfMemory when the memory cannot be had.
Status sizeMap(TerrainMap& map, uint32_t sectorsX, uint32_t sectorsY);

/// Releases every buffer the map holds and empties it, as when it goes.
void freeMap(TerrainMap& map);

#endif  // SECTORMAP_MAP_TERRAIN_MAP_H_
