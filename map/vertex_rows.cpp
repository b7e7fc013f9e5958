#include "map/vertex_rows.h"

#include <cstring>

#include "platform/progress.h"

void copyToSeams(TerrainMap& map, uint8_t layer, uint64_t y, uint64_t x0, uint64_t x1) {
  forEachSeamCopy(map, y, x0, x1, [&](const CellRun& copy, const CellRun& home) {
    SectorBlock& block = map.sectors[copy.block];
    std::memcpy(layerCells(block, layer) + copy.cell, layerCells(map.sectors[home.block], layer) + home.cell,
                sizeof(TerrainVertex) * static_cast<uint64_t>(copy.count));
    if (layer != 0) block.waterFlag = 3;
  });
}

void forRowsInParallel(uint64_t rows, const char* what, const std::function<void(uint64_t begin, uint64_t end)>& work,
                       unsigned threads, uint64_t rowsPerTask) {
  Progress progress(what, rows, "rows");
  parallelFor(rows, rowsPerTask, threads, [&](uint64_t begin, uint64_t end) {
    work(begin, end);
    progress.advance(end - begin);
  });
}
