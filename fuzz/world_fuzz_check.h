#ifndef SECTORMAP_FUZZ_WORLD_FUZZ_CHECK_H_
#define SECTORMAP_FUZZ_WORLD_FUZZ_CHECK_H_

// What the world-height fuzz targets check of one reader: a refusal says
// why and holds nothing; an image holds exactly its kept part; and "/glw" of
// the same file agrees with the reader and leaves the map as the samples say.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "image/float_image.h"
#include "map/terrain_map.h"
#include "map/vertex_rows.h"
#include "terrain/world_heights.h"

/// Writes `data` to `name` in the scratch directory, reads it with
/// `read(image, path, crop)` cropped to the small map's grid, checks
/// the result, then imports it with importWorldHeights when `imports` (the
/// content tells the import this reader).
template <typename Read>
void checkWorldReader(const uint8_t* data, size_t size, const char* name, bool imports, Read read) {
  const std::string path = scratchDirectory() + "/" + name;
  writeFixture(path, std::string_view(reinterpret_cast<const char*>(data), size));
  const TerrainMap& small = smallMap();
  FloatImage image, again;
  std::string err, againErr;
  const FloatCrop crop{small.vertsX, small.vertsY};
  // Read twice, each time into new heap blocks of another byte: the two
  // agree unless a sample comes from memory nothing wrote.
  fillNewHeapBlocks(kFirstHeapPattern);
  const int status = statusCode(read(image, path, crop), &err);
  fillNewHeapBlocks(kSecondHeapPattern);
  const int againStatus = statusCode(read(again, path, crop), &againErr);
  fillNewHeapBlocks(0);
  fuzzCheck(status == againStatus && err == againErr && image.width == again.width && image.height == again.height &&
                image.samples.size() == again.samples.size() &&
                (image.samples.empty() ||
                 std::memcmp(image.samples.data(), again.samples.data(), image.samples.size() * sizeof(float)) == 0),
            "two reads of one file differ as the heap does: memory nothing wrote was read");
  if (status != 0) {
    fuzzCheck(!err.empty(), "a reader failed without a reason");
    fuzzCheck(heldSamples(image) == 0, "a refused file left samples behind");
  } else {
    fuzzCheck(image.keptWidth <= crop.columns && image.keptHeight <= crop.rows &&
                  image.keptWidth == std::min(image.width, crop.columns) &&
                  image.keptHeight == std::min(image.height, crop.rows),
              "the kept part is not the crop of the image");
    fuzzCheck(heldSamples(image) == uint64_t{image.keptWidth} * image.keptHeight &&
                  (image.samples.empty() || image.wideSamples.empty()),
              "the samples do not match the kept part");
  }
  if (!imports) return;
  checkImportsAgree([&path](TerrainMap& map, std::string* why) { return statusCode(importWorldHeights(map, path), why); },
                    "\"/glw\"");
  TerrainMap map;
  copyMap(map, small);
  const int imported = statusCode(importWorldHeights(map, path), &err);
  fuzzCheck((imported == 0) == (status == 0), "\"/glw\" and the reader disagree");
  if (imported != 0) {
    fuzzCheck(sameBlocks(map, small), "a refused file changed the map");
    return;
  }
  for (uint32_t y = 0; y < map.vertsY; ++y)
    for (uint32_t x = 0; x < map.vertsX; ++x) {
      TerrainVertex now{}, before{};
      getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &now);
      getVertex(small, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &before);
      fuzzCheck(now.dx == before.dx && now.dy == before.dy, "\"/glw\" changed an offset");
      uint16_t want = before.height;
      if (x < image.keptWidth && y < image.keptHeight) {
        const double world = sampleAt(image, uint64_t{y} * image.keptWidth + x);
        if (!std::isnan(world)) {
          const int64_t h = heightOfWorld(world, map.heightScale);
          want = static_cast<uint16_t>(h < 0 ? 0 : h > 65535 ? 65535 : h);
        }
      }
      fuzzCheck(now.height == want, "\"/glw\" set a height other than the sample's");
    }
}

#endif  // SECTORMAP_FUZZ_WORLD_FUZZ_CHECK_H_
