#include "terrain/ground_heightmap.h"

#include <algorithm>
#include <cstdint>

#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "map/vertex_rows.h"
#include "terrain/covered_ground.h"
#include "terrain/rebuild_normals.h"

int importGround(TerrainMap& map, const std::string& path, std::string* err, std::string* warning,
                 uint64_t* heightsSet) {
  if (warning != nullptr) warning->clear();
  RgbImage image;
  if (readBmp(image, path, err) != 0) return -1;
  if (heightsSet != nullptr) *heightsSet = coveredVertexCount(map, image.width, image.height);
  setCoveredGround(map, image.width, image.height, [&image](uint32_t x, uint32_t y) {
    const uint8_t* px = image.row(y) + 3 * uint64_t{x};
    return static_cast<uint16_t>((px[0] + px[1] + px[2]) / 3 * 256);
  });
  // Also when nothing was covered: the import promises normals that match
  // the heights, whatever the map held before.
  rebuildNormals(map);
  if (warning != nullptr) *warning = coverageWarning(map, image.width, image.height);
  return 0;
}

int exportGround(const TerrainMap& map, const std::string& path, std::string* err, std::string* warning) {
  if (formatForName(path, kBmpNames, 0, "BMP", err) < 0) return 0;
  RgbImage image;
  resizeImage(image, map.vertsX, map.vertsY);
  // Pixels of vertices that have no storage stay black.
  forEachHomeRunInParallel(map, "exporting ground", [&](uint64_t y, const CellRun& run) {
    const TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
    uint8_t* px = image.row(static_cast<uint32_t>(y)) + 3 * run.x;
    for (int64_t i = 0; i < run.count; ++i) {
      px[3 * i] = px[3 * i + 1] = px[3 * i + 2] = static_cast<uint8_t>(cells[i].height >> 8);
    }
  });
  writeBmp(image, path, err, warning);  // the caller learns of a failure from `err` only
  return 0;
}
