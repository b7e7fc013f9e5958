#include "terrain/ground_heightmap.h"

#include <algorithm>
#include <cstdint>

#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "terrain/rebuild_normals.h"

int importGround(TerrainMap& map, const std::string& path, std::string* err) {
  RgbImage image;
  if (readBmp(image, path, err) != 0) return -1;
  const uint32_t rows = std::min(map.vertsY, image.height);
  const uint32_t cols = std::min(map.vertsX, image.width);
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* px = image.row(y);
    for (uint32_t x = 0; x < cols; ++x, px += 3) {
      const auto gx = static_cast<int32_t>(x), gy = static_cast<int32_t>(y);
      TerrainVertex v;
      // A map without vertex storage has nothing to change.
      if (getVertex(map, gx, gy, 0, &v) != 0) continue;
      v.dx = 0;
      v.dy = 0;
      v.height = static_cast<uint16_t>((px[0] + px[1] + px[2]) / 3 * 256);
      setVertex(map, gx, gy, 0, v);
    }
  }
  // Also when nothing was covered: the import promises normals that match
  // the heights, whatever the map held before.
  rebuildNormals(map);
  return 0;
}

int exportGround(const TerrainMap& map, const std::string& path, std::string* err) {
  RgbImage image;
  resizeImage(image, map.vertsX, map.vertsY);
  for (uint32_t y = 0; y < map.vertsY; ++y) {
    uint8_t* px = image.row(y);
    for (uint32_t x = 0; x < map.vertsX; ++x, px += 3) {
      TerrainVertex v;
      // Pixels of vertices that have no storage stay black.
      if (getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &v) != 0) continue;
      px[0] = px[1] = px[2] = static_cast<uint8_t>(v.height >> 8);
    }
  }
  writeBmp(image, path, err);  // the caller learns of a failure from `err` only
  return 0;
}
