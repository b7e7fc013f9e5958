/*
 * Reads and writes single vertices and keeps the seam copies equal to their home cells, using the
 * run walks of the header to find the cells. setVertex writes the home and then calls copyToSeams,
 * which can also serve a longer stretch of a row once its homes are written.
 */
#include "map/vertex_rows.h"

#include <cstring>

#include "platform/progress.h"

void copyToSeams(TerrainMap& map, uint8_t layer, uint64_t y, uint64_t x0, uint64_t x1) {
  forEachSeamCopy(map, y, x0, x1, [&](const CellRun& copy, const CellRun& home) {
    SectorBlock& block = map.sectors[copy.block];
    // Copy and home are in different blocks, so the ranges cannot overlap.
    std::memcpy(layerCells(block, layer) + copy.cell, layerCells(map.sectors[home.block], layer) + home.cell,
                sizeof(TerrainVertex) * static_cast<uint64_t>(copy.count));
    // Marks just the block that receives the copy; whoever wrote the home marks that one.
    if (layer != 0) block.waterFlag = 3;
  });
}

void forRowsInParallel(uint64_t rows, const char* what, const std::function<void(uint64_t begin, uint64_t end)>& work,
                       unsigned threads, uint64_t rowsPerTask) {
  Progress progress(what, rows, "rows");
  parallelFor(rows, rowsPerTask, threads, [&](uint64_t begin, uint64_t end) {
    work(begin, end);
    // Counted after the work, so the progress shows finished rows.
    progress.advance(end - begin);
  });
}

namespace {

// The sign tests come first because a negative value cast to unsigned would turn into a large one.
inline bool inside(const TerrainMap& map, int32_t x, int32_t y) {
  // A map without sectors along an axis has no vertex storage at all.
  return map.sectors != nullptr && x >= 0 && y >= 0 && static_cast<uint32_t>(x) < map.vertsX &&
         static_cast<uint32_t>(y) < map.vertsY;
}

}  // namespace

int getVertex(const TerrainMap& map, int32_t x, int32_t y, uint8_t layer, TerrainVertex* out) {
  if (!inside(map, x, y)) return -1;
  const auto gx = static_cast<uint64_t>(x);
  // A range of one vertex yields exactly one run, so `out` is written once.
  forEachHomeRun(map, static_cast<uint64_t>(y), gx, gx + 1, [&](const CellRun& home) {
    *out = layerCells(map.sectors[home.block], layer)[home.cell];
  });
  return 0;
}

int setVertex(TerrainMap& map, int32_t x, int32_t y, uint8_t layer, const TerrainVertex& vertex) {
  if (!inside(map, x, y)) return -1;
  const auto gx = static_cast<uint64_t>(x), gy = static_cast<uint64_t>(y);
  forEachHomeRun(map, gy, gx, gx + 1, [&](const CellRun& home) {
    SectorBlock& block = map.sectors[home.block];
    layerCells(block, layer)[home.cell] = vertex;
    if (layer != 0) block.waterFlag = 3;
  });
  // Must follow the home write, since the copies are taken from the home cell.
  copyToSeams(map, layer, gy, gx, gx + 1);
  return 0;
}

