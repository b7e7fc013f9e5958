#include "terrain/map_summary.h"

#include <algorithm>
#include <mutex>

#include "map/vertex_rows.h"
#include "terrain/water.h"

namespace {

// Water ids run from 0 to 32767; the words from 0x8000 up mean no water.
constexpr int32_t kWaterIds = 32768;

// Totals of one water id over some sectors.
struct IdTotals {
  uint64_t tiles = 0;
  uint64_t sectors = 0;
  uint32_t minX = UINT32_MAX, minY = UINT32_MAX, maxX = 0, maxY = 0;
  uint16_t lowest = UINT16_MAX, highest = 0;
};

// What one range of sector blocks holds; ranges are merged in any order,
// since every figure is a count, a sum, a minimum or a maximum.
struct Partial {
  GroundSummary ground;
  uint64_t wetSectors = 0;
  std::vector<IdTotals> ids;       // kWaterIds entries once a wet sector was seen
  std::vector<uint64_t> seenIn;    // per id: 1 + the last block that counted it
  std::vector<int32_t> heldIds;    // the ids with tiles, in the order found

  IdTotals& id(int32_t id) {
    if (ids.empty()) {
      ids.resize(kWaterIds);
      seenIn.assign(kWaterIds, 0);
    }
    if (ids[id].tiles == 0) heldIds.push_back(id);
    return ids[id];
  }
};

// The ground of one vertex row, each vertex at its home cell.
void addGroundRow(Partial& p, const TerrainMap& map, uint64_t y) {
  uint16_t lowest = UINT16_MAX, highest = 0;
  uint64_t sum = 0, count = 0;
  forEachHomeRun(map, y, 0, map.vertsX, [&](const CellRun& run) {
    const TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
    for (int64_t i = 0; i < run.count; ++i) {
      const uint16_t h = cells[i].height;
      lowest = std::min(lowest, h);
      highest = std::max(highest, h);
      sum += h;
    }
    count += static_cast<uint64_t>(run.count);
  });
  GroundSummary& g = p.ground;
  g.lowestHeight = g.vertexCount == 0 ? lowest : std::min(g.lowestHeight, lowest);
  g.highestHeight = g.vertexCount == 0 ? highest : std::max(g.highestHeight, highest);
  g.vertexCount += count;
  g.heightSum += sum;
}

// The tiles of one sector with water, and the vertices "/ew" draws for
// them: a tile covers 2 x 2 vertices, and the tiles of the map's last
// column and row also the map's last vertex column and row.
void addWater(Partial& p, const TerrainMap& map, uint64_t b, uint64_t sx, uint64_t sy) {
  const SectorBlock& block = map.sectors[b];
  ++p.wetSectors;
  const bool lastColumn = sx + 1 == map.sectorsX, lastRow = sy + 1 == map.sectorsY;
  for (int32_t tile = 0; tile < kTileWords; ++tile) {
    const int32_t id = shownWaterId(block, tile);
    if (id < 0) continue;
    IdTotals& t = p.id(id);
    ++t.tiles;
    if (p.seenIn[id] != b + 1) {
      p.seenIn[id] = b + 1;
      ++t.sectors;
    }
    const int32_t tu = tile / 16, tc = tile % 16;
    const auto x0 = static_cast<uint32_t>(kSectorCells * sx + 2 * static_cast<uint64_t>(tc));
    const auto y0 = static_cast<uint32_t>(kSectorCells * sy + 2 * static_cast<uint64_t>(tu));
    const uint32_t x1 = x0 + 1 + (lastColumn && tc == 15 ? 1 : 0);
    const uint32_t y1 = y0 + 1 + (lastRow && tu == 15 ? 1 : 0);
    t.minX = std::min(t.minX, x0);
    t.minY = std::min(t.minY, y0);
    t.maxX = std::max(t.maxX, x1);
    t.maxY = std::max(t.maxY, y1);
    for (uint32_t y = y0; y <= y1; ++y) {
      for (uint32_t x = x0; x <= x1; ++x) {
        TerrainVertex v{};
        getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 1, &v);
        t.lowest = std::min(t.lowest, v.height);
        t.highest = std::max(t.highest, v.height);
      }
    }
  }
}

void merge(Partial& into, const Partial& from) {
  const GroundSummary& g = from.ground;
  if (g.vertexCount > 0) {
    GroundSummary& to = into.ground;
    to.lowestHeight = to.vertexCount == 0 ? g.lowestHeight : std::min(to.lowestHeight, g.lowestHeight);
    to.highestHeight = to.vertexCount == 0 ? g.highestHeight : std::max(to.highestHeight, g.highestHeight);
    to.vertexCount += g.vertexCount;
    to.heightSum += g.heightSum;
  }
  into.wetSectors += from.wetSectors;
  for (int32_t id : from.heldIds) {
    const IdTotals& f = from.ids[id];
    IdTotals& t = into.id(id);
    t.tiles += f.tiles;
    t.sectors += f.sectors;  // each sector lies in one range only
    t.minX = std::min(t.minX, f.minX);
    t.minY = std::min(t.minY, f.minY);
    t.maxX = std::max(t.maxX, f.maxX);
    t.maxY = std::max(t.maxY, f.maxY);
    t.lowest = std::min(t.lowest, f.lowest);
    t.highest = std::max(t.highest, f.highest);
  }
}

}  // namespace

MapSummary summarizeMap(const TerrainMap& map) {
  MapSummary summary;
  if (map.sectors == nullptr || sectorCount(map) == 0) return summary;

  Partial total;
  std::mutex totalLock;
  // Ranges of whole sector rows, a few per thread, so that a thread slowed
  // by other processes holds up little; each range pays for its own table
  // of ids. A range takes the ground of its vertex rows and the water of
  // the sectors whose first vertex row it holds.
  const unsigned threads = defaultThreadCount();
  const uint64_t rowsPerTask =
      uint64_t{kSectorCells} * std::max<uint64_t>(1, map.sectorsY / (uint64_t{threads} * 4));
  forRowsInParallel(
      map.vertsY, "surveying the map",
      [&](uint64_t begin, uint64_t end) {
        Partial part;
        for (uint64_t y = begin; y < end; ++y) {
          addGroundRow(part, map, y);
          const uint64_t sy = y / kSectorCells;
          if (y % kSectorCells != 0 || sy >= map.sectorsY) continue;
          for (uint64_t sx = 0; sx < map.sectorsX; ++sx) {
            const uint64_t b = sy * map.sectorsX + sx;
            if (map.sectors[b].waterFlag != 0) addWater(part, map, b, sx, sy);
          }
        }
        std::lock_guard<std::mutex> lock(totalLock);
        merge(total, part);
      },
      threads, rowsPerTask);

  summary.ground = total.ground;
  summary.wetSectorCount = total.wetSectors;
  std::sort(total.heldIds.begin(), total.heldIds.end());
  for (int32_t id : total.heldIds) {
    const IdTotals& t = total.ids[id];
    summary.waterIds.push_back({static_cast<int16_t>(id), t.tiles, t.sectors, t.minX, t.minY, t.maxX, t.maxY,
                                t.lowest, t.highest});
  }
  return summary;
}
