#include "terrain/ground_heightmap.h"

#include <algorithm>
#include <cstdint>

#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "platform/parallel_for.h"
#include "platform/progress.h"
#include "terrain/covered_ground.h"
#include "terrain/rebuild_normals.h"
#include "terrain/vertex_rows.h"

namespace {

// Rows a thread takes at a time; each row has its own pixels.
constexpr uint64_t kRowsPerTask = 32;

}  // namespace

int importGround(TerrainMap& map, const std::string& path, std::string* err) {
  RgbImage image;
  if (readBmp(image, path, err) != 0) return -1;
  setCoveredGround(map, image.width, image.height, [&image](uint32_t x, uint32_t y) {
    const uint8_t* px = image.row(y) + 3 * uint64_t{x};
    return static_cast<uint16_t>((px[0] + px[1] + px[2]) / 3 * 256);
  });
  // Also when nothing was covered: the import promises normals that match
  // the heights, whatever the map held before.
  rebuildNormals(map);
  return 0;
}

int exportGround(const TerrainMap& map, const std::string& path, std::string* err) {
  RgbImage image;
  resizeImage(image, map.vertsX, map.vertsY);
  // Pixels of vertices that have no storage stay black.
  if (map.sectors != nullptr && sectorCount(map) > 0) {
    Progress progress("exporting ground", map.vertsY, "rows");
    parallelFor(map.vertsY, kRowsPerTask, defaultThreadCount(), [&](uint64_t begin, uint64_t end) {
      for (auto y = static_cast<uint32_t>(begin); y < end; ++y) {
        uint8_t* row = image.row(y);
        for (uint64_t sx = 0; sx < map.sectorsX; ++sx) {
          const TerrainVertex* cells = homeRowCells(map, y, sx, 0);
          uint8_t* px = row + 3 * (32 * sx);
          for (int64_t lx = firstLocalColumn(sx); lx < kSectorVerts; ++lx) {
            px[3 * lx] = px[3 * lx + 1] = px[3 * lx + 2] = static_cast<uint8_t>(cells[lx].height >> 8);
          }
        }
        progress.advance();
      }
    });
  }
  writeBmp(image, path, err);  // the caller learns of a failure from `err` only
  return 0;
}
