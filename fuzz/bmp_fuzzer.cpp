// Reads fuzzed bytes as a BMP file, then imports them as ground heights and
// as water into the small map: a refused file leaves the map unchanged, an
// accepted one sets exactly the vertices its pixels cover.
//
// Input: the bytes of the BMP file. The water id and tile code index of the
// water import follow from the input's size.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "map/terrain_map.h"
#include "map/vertex_rows.h"
#include "terrain/ground_heightmap.h"
#include "terrain/water.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratchDirectory() + "/in.bmp";
  writeFixture(path, std::string_view(reinterpret_cast<const char*>(data), size));

  RgbImage image;
  std::string err;
  TerrainMap map;
  copyMap(map, smallMap());
  checkImportsAgree([&path](TerrainMap& m, std::string* why) { return importGround(m, path, why); }, "/gl");
  checkImportsAgree([&path](TerrainMap& m, std::string* why) { return importWater(m, path, 1, 0, why); }, "/gw");
  if (readBmp(image, path, &err) != 0) {
    fuzzCheck(!err.empty(), "readBmp failed without a reason");
    fuzzCheck(!image.sized && image.pixels.empty(), "a refused bitmap left pixels behind");
    fuzzCheck(importGround(map, path, &err) == -1 && importWater(map, path, 1, 0, &err) == -1,
              "an import accepted a bitmap that readBmp refused");
    fuzzCheck(sameBlocks(map, smallMap()), "a refused bitmap changed the map");
    return 0;
  }
  fuzzCheck(image.sized && image.width <= kMaxBmpWidth, "readBmp accepted a bitmap wider than it allows");
  fuzzCheck(image.pixels.size() == (image.height == 0 ? 0 : uint64_t{image.width} * 3 * image.height),
            "the pixel buffer does not match the bitmap's size");

  fuzzCheck(importGround(map, path, &err) == 0, "importGround refused a bitmap that readBmp accepted");
  const uint32_t cols = std::min(map.vertsX, image.width), rows = std::min(map.vertsY, image.height);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < cols; ++x) {
      const uint8_t* px = image.row(y) + uint64_t{x} * 3;
      TerrainVertex v;
      fuzzCheck(getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &v) == 0, "covered vertex");
      fuzzCheck(v.dx == 0 && v.dy == 0 && v.height == (px[0] + px[1] + px[2]) / 3 * 256,
                "a covered ground vertex does not hold its pixel's gray");
    }
  }

  const int32_t waterId = static_cast<int32_t>(size % 7) - 1;
  const int32_t tileCodeIndex = static_cast<int32_t>(size / 7 % 7) - 1;
  fuzzCheck(importWater(map, path, waterId, tileCodeIndex, &err) == 0,
            "importWater refused a bitmap that readBmp accepted");
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < cols; ++x) {
      const uint8_t* px = image.row(y) + uint64_t{x} * 3;
      if (px[0] == 0 || px[1] != 0 || px[2] != 0) continue;
      TerrainVertex v;
      getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 1, &v);
      fuzzCheck(v.height == px[0] * 256 && v.normal == packedUpNormal,
                "a pure-blue pixel did not become a water vertex of its level");
    }
  }
  return 0;
}
