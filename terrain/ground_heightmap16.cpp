#include "terrain/ground_heightmap16.h"

#include <cstdint>

#include "image/gray16_image.h"
#include "image/pgm_file.h"
#include "map/vertex_rows.h"
#include "terrain/covered_ground.h"
#include "terrain/rebuild_normals.h"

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
  // Samples of vertices that have no storage stay 0.
  forEachHomeRunInParallel(map, "exporting ground", [&](uint64_t y, const CellRun& run) {
    const TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
    uint16_t* out = image.samples.data() + y * map.vertsX + run.x;
    for (int64_t i = 0; i < run.count; ++i) out[i] = cells[i].height;
  });
  writePgm(image, path, err);  // the caller learns of a failure from `err` only
  return 0;
}
