#ifndef SECTORMAP_MAP_VERTEX_ROWS_H_
#define SECTORMAP_MAP_VERTEX_ROWS_H_

// Which cells hold a vertex, a row at a time. Neighbouring sectors share
// their border vertices, so a vertex on a seam is stored in up to four
// blocks: its home cell, the one every read takes (the rule of homeOf), and
// seam copies that every write keeps equal to it. The loops that visit
// whole rows (the exports, the imports, the normal rebuild) and setVertex
// all go through the walks here.

#include <algorithm>
#include <cstdint>
#include <functional>

#include "map/terrain_map.h"
#include "platform/parallel_for.h"

/// Consecutive cells of one layer row of one block, holding the vertices
/// x, x + 1, ... x + count - 1 of one vertex row.
struct CellRun {
  uint64_t block = 0;  ///< block index
  int64_t cell = 0;    ///< index in the block's layer of the cell of vertex x
  uint64_t x = 0;      ///< global column of the run's first vertex
  int64_t count = 0;   ///< vertices in the run
};

/// The cells of the ground layer (layer 0) or of the water layer (any other
/// value) of `block`.
inline TerrainVertex* layerCells(SectorBlock& block, uint8_t layer) {
  return layer == 0 ? block.groundLayer : block.waterLayer;
}
inline const TerrainVertex* layerCells(const SectorBlock& block, uint8_t layer) {
  return layer == 0 ? block.groundLayer : block.waterLayer;
}

/// Calls visit(run) for the home cells of vertices x0 to x1 - 1 of vertex
/// row y, one run per sector column, left to right. The map must have vertex
/// storage, and y < vertsY and x0 <= x1 <= vertsX.
template <typename Visit>
inline void forEachHomeRun(const TerrainMap& map, uint64_t y, uint64_t x0, uint64_t x1, Visit&& visit) {
  int64_t sy, ly;
  homeOf(static_cast<int64_t>(y), &sy, &ly);
  const uint64_t rowBlock = static_cast<uint64_t>(sy) * map.sectorsX;
  const int64_t rowCell = ly * kSectorVerts;
  for (uint64_t x = x0; x < x1;) {
    int64_t sx, lx;
    homeOf(static_cast<int64_t>(x), &sx, &lx);
    // A sector's home cells of a row run to its last column.
    const auto count = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(kSectorVerts - lx), x1 - x));
    visit(CellRun{rowBlock + static_cast<uint64_t>(sx), rowCell + lx, x, count});
    x += static_cast<uint64_t>(count);
  }
}

/// Calls visit(copy, home) for every seam copy of vertices x0 to x1 - 1 of
/// vertex row y: `copy` holds the same vertices as the home cells `home`.
/// A home in a sector's last column is copied into the first column of the
/// sector to its right, a home in its last row into the first row of the
/// sector below, and a home in both into the sector below and to the right.
/// Requirements as for forEachHomeRun.
template <typename Visit>
inline void forEachSeamCopy(const TerrainMap& map, uint64_t y, uint64_t x0, uint64_t x1, Visit&& visit) {
  int64_t sy, ly;
  homeOf(static_cast<int64_t>(y), &sy, &ly);
  const bool below = ly == kSectorCells && static_cast<uint64_t>(sy) + 1 < map.sectorsY;
  const uint64_t sectorsX = map.sectorsX;
  forEachHomeRun(map, y, x0, x1, [&](const CellRun& home) {
    const int64_t lx = home.cell - ly * kSectorVerts;
    const uint64_t sx = (home.x - static_cast<uint64_t>(lx)) / kSectorCells;
    const bool right = lx + home.count == kSectorVerts && sx + 1 < sectorsX;
    const CellRun last{home.block, home.cell + home.count - 1, home.x + static_cast<uint64_t>(home.count) - 1, 1};
    if (right) visit(CellRun{home.block + 1, ly * kSectorVerts, last.x, 1}, last);
    if (below) visit(CellRun{home.block + sectorsX, lx, home.x, home.count}, home);
    if (below && right) visit(CellRun{home.block + sectorsX + 1, 0, last.x, 1}, last);
  });
}

/// Makes every seam copy of vertices x0 to x1 - 1 of vertex row y in
/// `layer` equal to its home cell; a copy in the water layer marks its block
/// as having water (waterFlag 3). Requirements as for forEachHomeRun.
void copyToSeams(TerrainMap& map, uint8_t layer, uint64_t y, uint64_t x0, uint64_t x1);

/// Calls work(begin, end) for consecutive ranges of rows that cover rows 0
/// to `rows` - 1, on up to `threads` threads, `rowsPerTask` rows a range,
/// showing the progress as `what` counted in rows. The ranges run in
/// parallel: `work` may write only what belongs to its own rows.
void forRowsInParallel(uint64_t rows, const char* what, const std::function<void(uint64_t begin, uint64_t end)>& work,
                       unsigned threads = defaultThreadCount(), uint64_t rowsPerTask = 32);

/// Calls row(y) for every y below `rows` on every core, as forRowsInParallel.
template <typename Row>
void forEachRowInParallel(uint64_t rows, const char* what, Row&& row) {
  forRowsInParallel(rows, what, [&row](uint64_t begin, uint64_t end) {
    for (uint64_t y = begin; y < end; ++y) row(y);
  });
}

/// Calls visit(y, run) for the home runs of every vertex row y of the map,
/// left to right within a row, the rows on every core; a map without vertex
/// storage has none. Shows the progress as `what`.
template <typename Visit>
void forEachHomeRunInParallel(const TerrainMap& map, const char* what, Visit&& visit) {
  if (map.sectors == nullptr || sectorCount(map) == 0) return;
  forEachRowInParallel(map.vertsY, what, [&](uint64_t y) {
    forEachHomeRun(map, y, 0, map.vertsX, [&](const CellRun& run) { visit(y, run); });
  });
}

/// Reads the home copy of vertex (x, y) of the ground (layer 0) or water
/// layer (any other value) into `out`. Returns 0, or -1 outside the map with
/// `out` untouched.
int getVertex(const TerrainMap& map, int32_t x, int32_t y, uint8_t layer, TerrainVertex* out);

/// Writes vertex (x, y) into its home and every seam copy; a water write marks
/// each sector written as having water (waterFlag 3). Returns 0, or -1
/// outside the map with nothing written.
int setVertex(TerrainMap& map, int32_t x, int32_t y, uint8_t layer, const TerrainVertex& vertex);

#endif  // SECTORMAP_MAP_VERTEX_ROWS_H_
