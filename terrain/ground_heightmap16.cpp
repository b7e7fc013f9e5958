#include "terrain/ground_heightmap16.h"

#include <algorithm>
#include <cstdint>

#include "image/gray16_image.h"
#include "image/pgm_file.h"
#include "terrain/rebuild_normals.h"

namespace {

// Gives every ground vertex that a `width` x `height` raster covers the
// height `heightAt(x, y)` and offsets 0, keeping its normal.
template <typename HeightAt>
void setCoveredGround(TerrainMap& map, uint32_t width, uint32_t height, HeightAt heightAt) {
  const uint32_t rows = std::min(map.vertsY, height);
  const uint32_t cols = std::min(map.vertsX, width);
  for (uint32_t y = 0; y < rows; ++y)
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
}

}  // namespace

int importGround16(TerrainMap& map, const std::string& path, std::string* err) {
  Gray16Image image;
  if (readPgm(image, path, err) != 0) return -1;
  setCoveredGround(map, image.width, image.height,
                   [&image](uint32_t x, uint32_t y) { return image.samples[uint64_t{y} * image.width + x]; });
  rebuildNormals(map);
  return 0;
}

int exportGround16(const TerrainMap& map, const std::string& path, std::string* err) {
  Gray16Image image;
  image.width = map.vertsX;
  image.height = map.vertsY;
  image.samples.assign(uint64_t{map.vertsX} * map.vertsY, 0);
  uint16_t* out = image.samples.data();
  for (uint32_t y = 0; y < map.vertsY; ++y)
    for (uint32_t x = 0; x < map.vertsX; ++x, ++out) {
      TerrainVertex v;
      // Samples of vertices that have no storage stay 0.
      if (getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &v) == 0) *out = v.height;
    }
  writePgm(image, path, err);  // the caller learns of a failure from `err` only
  return 0;
}
