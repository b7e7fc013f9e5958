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

// The first word of a cell, read alone: another thread may be writing the
// normal beside it.
uint32_t readFirstWord(const TerrainVertex& cell) {
  uint32_t word;
  std::memcpy(&word, &cell, sizeof word);  // dx, dy, height in file order
  return word;
}

void writeNormal(TerrainVertex& cell, PackedNormal normal) {
  std::memcpy(reinterpret_cast<uint8_t*>(&cell) + offsetof(TerrainVertex, normal), &normal, sizeof normal);
}

// One vertex row: first words and world heights.
struct Row {
  std::vector<uint32_t> words;
  std::vector<float> heights;
};

void readRow(const TerrainMap& map, uint64_t y, NormalKernel kernel, Row& row) {
  forEachHomeRun(map, y, 0, map.vertsX, [&](const CellRun& run) {
    const TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
    uint32_t* words = row.words.data() + run.x;
    for (int64_t i = 0; i < run.count; ++i) words[i] = readFirstWord(cells[i]);
  });
  worldHeights(kernel, row.words.data(), static_cast<int64_t>(row.words.size()), map.heightScale,
               row.heights.data());
}

// Stores the normals of row y in their home cells, where the first words
// stay, and then the whole vertices in the seam copies.
void writeRow(TerrainMap& map, uint64_t y, const PackedNormal* normals) {
  forEachHomeRun(map, y, 0, map.vertsX, [&](const CellRun& run) {
    TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
    for (int64_t i = 0; i < run.count; ++i) writeNormal(cells[i], normals[run.x + static_cast<uint64_t>(i)]);
  });
  copyToSeams(map, 0, y, 0, map.vertsX);
}

void rebuildRows(TerrainMap& map, int64_t begin, int64_t end, NormalKernel kernel) {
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
  if (begin > 0) readRow(map, static_cast<uint64_t>(begin - 1), kernel, *above);
  readRow(map, static_cast<uint64_t>(begin), kernel, *centre);
  for (int64_t y = begin; y < end; ++y) {
    const bool hasBelow = y + 1 < height;
    if (hasBelow) readRow(map, static_cast<uint64_t>(y + 1), kernel, *below);
    NormalRows rows;
    rows.above = y > 0 ? above->heights.data() : nullptr;
    rows.centre = centre->heights.data();
    rows.below = hasBelow ? below->heights.data() : nullptr;
    rows.words = centre->words.data();
    rows.y = y;
    rows.width = width;
    int64_t x = 0;
    if (kernel != NormalKernel::kPortable && rows.above != nullptr && rows.below != nullptr && width > 2) {
      normals[0] = rowNormal(rows, 0);
      x = 1 + interiorNormals(kernel, rows, 1, width - 2, normals.data() + 1);
    }
    for (; x < width; ++x) normals[static_cast<size_t>(x)] = rowNormal(rows, x);
    writeRow(map, static_cast<uint64_t>(y), normals.data());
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
        rebuildRows(map, static_cast<int64_t>(begin), static_cast<int64_t>(end), chosen);
      },
      threads, kRowsPerTask);
}

void rebuildNormals(TerrainMap& map) { rebuildNormalsWith(map, defaultThreadCount()); }
