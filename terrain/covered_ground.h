#ifndef SECTORMAP_TERRAIN_COVERED_GROUND_H_
#define SECTORMAP_TERRAIN_COVERED_GROUND_H_

#include <algorithm>
#include <cstdint>

#include "map/terrain_map.h"
#include "platform/parallel_for.h"
#include "platform/progress.h"

/// Gives every ground vertex that a `width` x `height` raster covers the
/// height `heightAt(x, y)` and offsets 0, keeping its normal. Rows run in
/// parallel: a vertex and its seam copies belong to its row alone.
template <typename HeightAt>
void setCoveredGround(TerrainMap& map, uint32_t width, uint32_t height, HeightAt heightAt) {
  constexpr uint64_t kRowsPerTask = 32;
  const uint32_t rows = std::min(map.vertsY, height);
  const uint32_t cols = std::min(map.vertsX, width);
  Progress progress("importing ground", rows, "rows");
  parallelFor(rows, kRowsPerTask, defaultThreadCount(), [&](uint64_t begin, uint64_t end) {
    for (auto y = static_cast<uint32_t>(begin); y < end; ++y) {
      for (uint32_t x = 0; x < cols; ++x) {
        const auto gx = static_cast<int32_t>(x), gy = static_cast<int32_t>(y);
        TerrainVertex v;
        // A map without vertex storage has nothing to change.
        if (getVertex(map, gx, gy, 0, &v) != 0) continue;
        v.dx = 0;
        v.dy = 0;
        v.height = heightAt(x, y);
        setVertex(map, gx, gy, 0, v);
      }
      progress.advance();
    }
  });
}

#endif  // SECTORMAP_TERRAIN_COVERED_GROUND_H_
