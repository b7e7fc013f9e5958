// Reads fuzzed bytes as a binary PGM file, then imports them as 16-bit
// ground heights into the small map: a refused file leaves the map
// unchanged, an accepted one sets exactly the vertices its samples cover.
//
// Input: the bytes of the PGM file.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "image/gray16_image.h"
#include "image/pgm_file.h"
#include "map/terrain_map.h"
#include "terrain/ground_heightmap16.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratchDirectory() + "/in.pgm";
  writeFixture(path, std::string_view(reinterpret_cast<const char*>(data), size));

  Gray16Image image;
  std::string err;
  TerrainMap map;
  copyMap(map, smallMap());
  if (readPgm(image, path, &err) != 0) {
    fuzzCheck(!err.empty(), "readPgm failed without a reason");
    fuzzCheck(image.samples.empty(), "a refused PGM left samples behind");
    fuzzCheck(importGround16(map, path, &err) == -1, "importGround16 accepted a PGM that readPgm refused");
    fuzzCheck(sameBlocks(map, smallMap()), "a refused PGM changed the map");
    return 0;
  }
  fuzzCheck(image.width >= 1 && image.height >= 1 && image.width <= kMaxPgmSide && image.height <= kMaxPgmSide,
            "readPgm accepted a size it does not allow");
  fuzzCheck(image.samples.size() == uint64_t{image.width} * image.height,
            "the sample buffer does not match the PGM's size");

  fuzzCheck(importGround16(map, path, &err) == 0, "importGround16 refused a PGM that readPgm accepted");
  const uint32_t cols = std::min(map.vertsX, image.width), rows = std::min(map.vertsY, image.height);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < cols; ++x) {
      TerrainVertex v;
      fuzzCheck(getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &v) == 0, "covered vertex");
      fuzzCheck(v.dx == 0 && v.dy == 0 && v.height == image.samples[uint64_t{y} * image.width + x],
                "a covered ground vertex does not hold its sample");
    }
  }
  return 0;
}
