#ifndef SECTORMAP_TERRAIN_COVERED_GROUND_H_
#define SECTORMAP_TERRAIN_COVERED_GROUND_H_

// What the picture imports and the exports share about the vertices a
// picture covers: the walk over a region's rows, and the warning of a
// picture of another size.

#include <algorithm>
#include <cstdint>
#include <string>

#include "map/terrain_map.h"
#include "map/vertex_rows.h"
#include "terrain/import_settings.h"

/// Calls visit(j, run) for the home runs of row rect.y + j of the vertices
/// of `rect`, left to right, the rows on every core: what an export of a
/// region visits. A map without vertex storage has none.
template <typename Visit>
void forEachRegionRun(const TerrainMap& map, const VertexRect& rect, const char* what, Visit&& visit) {
  if (map.sectors == nullptr || sectorCount(map) == 0) return;
  forEachRowInParallel(rect.height, what, [&](uint64_t j) {
    forEachHomeRun(map, rect.y + j, rect.x, uint64_t{rect.x} + rect.width,
                   [&](const CellRun& run) { visit(j, run); });
  });
}

/// The number of vertices a `width` x `height` raster covers.
inline uint64_t coveredVertexCount(const TerrainMap& map, uint32_t width, uint32_t height) {
  if (map.sectors == nullptr) return 0;
  return uint64_t{std::min(map.vertsX, width)} * std::min(map.vertsY, height);
}

/// The warning an import gives when its `width` x `height` image does not
/// match the map's vertex grid: both sizes and which vertices the image
/// reached. Empty when the sizes match.
inline std::string coverageWarning(const TerrainMap& map, uint32_t width, uint32_t height) {
  if (width == map.vertsX && height == map.vertsY) return "";
  auto s = [](uint64_t v) { return std::to_string(v); };
  const uint32_t cols = std::min(map.vertsX, width), rows = std::min(map.vertsY, height);
  std::string text = "the image is " + s(width) + " x " + s(height) + " pixels, the map's vertex grid " +
                     s(map.vertsX) + " x " + s(map.vertsY) + ": ";
  if (cols == 0 || rows == 0) return text + "no vertex was taken from it";
  text += cols == map.vertsX && rows == map.vertsY
              ? "every vertex"
              : "only vertex columns 0 to " + s(cols - 1) + " of rows 0 to " + s(rows - 1);
  text += " taken from it";
  if (width > map.vertsX || height > map.vertsY) text += ", its pixels beyond the grid ignored";
  return text;
}

#endif  // SECTORMAP_TERRAIN_COVERED_GROUND_H_
