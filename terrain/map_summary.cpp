#include "terrain/map_summary.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "map/vertex_rows.h"
#include "terrain/water.h"

namespace {

// Totals of one water id over some sectors.
struct IdTotals {
  uint64_t tiles = 0;
  uint64_t sectors = 0;
  uint64_t lastBlock = UINT64_MAX;  // the block that counted it last, for `sectors`
  uint32_t minX = UINT32_MAX, minY = UINT32_MAX, maxX = 0, maxY = 0;
  uint16_t lowest = UINT16_MAX, highest = 0;
};

// What one range of sector rows holds; ranges are merged in any order,
// since every figure is a count, a sum, a minimum or a maximum. A range
// holds few ids as a rule, so they are kept by id rather than in a table
// of all 32768.
struct Partial {
  GroundSummary ground;
  uint64_t wetSectors = 0;
  std::unordered_map<int32_t, IdTotals> ids;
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
  // The tiles of a sector mostly share one id.
  int32_t lastId = -1;
  IdTotals* last = nullptr;
  for (int32_t tile = 0; tile < kTileWords; ++tile) {
    const int32_t id = shownWaterId(block, tile);
    if (id < 0) continue;
    if (id != lastId) {
      lastId = id;
      last = &p.ids[id];
    }
    IdTotals& t = *last;
    ++t.tiles;
    if (t.lastBlock != b) {
      t.lastBlock = b;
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
  for (const auto& [id, f] : from.ids) {
    IdTotals& t = into.ids[id];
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
  // by other processes holds up little. A range takes the ground of its vertex rows and the water of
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
  for (const auto& [id, t] : total.ids) {
    summary.waterIds.push_back({static_cast<int16_t>(id), t.tiles, t.sectors, t.minX, t.minY, t.maxX, t.maxY,
                                t.lowest, t.highest});
  }
  std::sort(summary.waterIds.begin(), summary.waterIds.end(),
            [](const WaterIdSummary& a, const WaterIdSummary& b) { return a.id < b.id; });
  return summary;
}
