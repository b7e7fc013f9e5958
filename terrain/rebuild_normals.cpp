#include "terrain/rebuild_normals.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "map/vertex_rows.h"
#include "platform/parallel_for.h"
#include "terrain/normal_rows.h"

// The rebuild goes row by row. A row's first words are gathered from their
// home cells, with the world heights of the row and of the rows above and
// below; the kernels of normal_rows.h turn them into normals, which go back
// into the home cells, and the seam copies are made equal to the homes. The
// rows are shared out among threads: a normal depends only on first words,
// which nobody writes, and each thread writes only the normals of its own
// rows and their seam copies, which nobody reads.

namespace {

// Rows a thread takes at a time; each task reads two rows more than it
// rebuilds.
constexpr uint64_t kRowsPerTask = 16;

// The normal of a cell, written alone: another thread may be reading the
// first word beside it.
void writeNormal(TerrainVertex& cell, PackedNormal normal) {
  std::memcpy(reinterpret_cast<uint8_t*>(&cell) + offsetof(TerrainVertex, normal), &normal, sizeof normal);
}

// One vertex row: first words and world heights.
struct Row {
  std::vector<uint32_t> words;
  std::vector<float> heights;
};

// Columns x0 to x1 - 1 of row y; the rest of the arrays is not looked at.
void readRow(const TerrainMap& map, uint64_t y, uint64_t x0, uint64_t x1, NormalKernel kernel, Row& row) {
  forEachHomeRun(map, y, x0, x1, [&](const CellRun& run) {
    readCells(kernel, map.sectors[run.block].groundLayer + run.cell, run.count, map.heightScale,
              row.words.data() + run.x, row.heights.data() + run.x);
  });
}

// Stores the normals of row y in their home cells, where the first words
// stay, and then the whole vertices in the seam copies.
void writeRow(TerrainMap& map, uint64_t y, uint64_t x0, uint64_t x1, const PackedNormal* normals) {
  forEachHomeRun(map, y, x0, x1, [&](const CellRun& run) {
    TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
    for (int64_t i = 0; i < run.count; ++i) writeNormal(cells[i], normals[run.x + static_cast<uint64_t>(i)]);
  });
  copyToSeams(map, 0, y, x0, x1);
}

// Rebuilds the normals of columns c0 to c1 - 1 of rows begin to end - 1;
// a normal needs the vertices around it, so one column more on each side
// is read.
void rebuildRows(TerrainMap& map, int64_t begin, int64_t end, int64_t c0, int64_t c1, NormalKernel kernel) {
  const int64_t width = map.vertsX, height = map.vertsY;
  Row buffers[3];
  for (Row& r : buffers) {
    r.words.resize(static_cast<size_t>(width));
    r.heights.resize(static_cast<size_t>(width));
  }
  Row* above = &buffers[0];
  Row* centre = &buffers[1];
  Row* below = &buffers[2];
  std::vector<PackedNormal> normals(static_cast<size_t>(width));
  const auto r0 = static_cast<uint64_t>(c0 > 0 ? c0 - 1 : 0), r1 = static_cast<uint64_t>(std::min(c1 + 1, width));
  if (begin > 0) readRow(map, static_cast<uint64_t>(begin - 1), r0, r1, kernel, *above);
  readRow(map, static_cast<uint64_t>(begin), r0, r1, kernel, *centre);
  for (int64_t y = begin; y < end; ++y) {
    const bool hasBelow = y + 1 < height;
    if (hasBelow) readRow(map, static_cast<uint64_t>(y + 1), r0, r1, kernel, *below);
    NormalRows rows;
    rows.above = y > 0 ? above->heights.data() : nullptr;
    rows.centre = centre->heights.data();
    rows.below = hasBelow ? below->heights.data() : nullptr;
    rows.words = centre->words.data();
    rows.y = y;
    rows.width = width;
    int64_t x = c0;
    if (kernel != NormalKernel::kPortable && rows.above != nullptr && rows.below != nullptr && width > 2) {
      if (x == 0) normals[0] = rowNormal(rows, x++);
      const int64_t interiorEnd = std::min(c1, width - 1);
      if (interiorEnd > x) x += interiorNormals(kernel, rows, x, interiorEnd - x, normals.data() + x);
    }
    for (; x < c1; ++x) normals[static_cast<size_t>(x)] = rowNormal(rows, x);
    writeRow(map, static_cast<uint64_t>(y), static_cast<uint64_t>(c0), static_cast<uint64_t>(c1), normals.data());
    Row* done = above;
    above = centre;
    centre = below;
    below = done;
  }
}

// The kernel that runs for `kernel`: itself when this processor has it,
// else the next slower one.
NormalKernel kernelFor(NormalKernel kernel) {
  static const NormalKernel best = fastestKernel();
  return kernel == NormalKernel::kFastest ? best : std::min(kernel, best);
}

}  // namespace

bool normalKernelAvailable(NormalKernel kernel) {
  return kernel == NormalKernel::kFastest || kernelFor(kernel) == kernel;
}

void rebuildNormalsWith(TerrainMap& map, unsigned threads, NormalKernel kernel) {
  // Without a sector along an axis there is no vertex storage to read.
  if (map.sectorsX == 0 || map.sectorsY == 0 || map.sectors == nullptr) return;
  const NormalKernel chosen = kernelFor(kernel);
  forRowsInParallel(
      map.vertsY, "rebuilding normals",
      [&](uint64_t begin, uint64_t end) {
        rebuildRows(map, static_cast<int64_t>(begin), static_cast<int64_t>(end), 0, map.vertsX, chosen);
      },
      threads, kRowsPerTask);
}

void rebuildNormalsIn(TerrainMap& map, const VertexRect& rect, NormalKernel kernel) {
  if (map.sectorsX == 0 || map.sectorsY == 0 || map.sectors == nullptr) return;
  const uint64_t x1 = std::min<uint64_t>(uint64_t{rect.x} + rect.width, map.vertsX);
  const uint64_t y1 = std::min<uint64_t>(uint64_t{rect.y} + rect.height, map.vertsY);
  if (rect.x >= x1 || rect.y >= y1) return;
  const NormalKernel chosen = kernelFor(kernel);
  forRowsInParallel(
      y1 - rect.y, "rebuilding normals",
      [&](uint64_t begin, uint64_t end) {
        rebuildRows(map, static_cast<int64_t>(rect.y + begin), static_cast<int64_t>(rect.y + end), rect.x,
                    static_cast<int64_t>(x1), chosen);
      },
      defaultThreadCount(), kRowsPerTask);
}

void rebuildNormals(TerrainMap& map) { rebuildNormalsWith(map, defaultThreadCount()); }
