#ifndef SECTORMAP_FUZZ_WORLD_FUZZ_CHECK_H_
#define SECTORMAP_FUZZ_WORLD_FUZZ_CHECK_H_

// What the world-height fuzz targets check of one reader: a refusal says
// why and holds nothing; an image holds exactly its kept part; and "/glw" of
// the same file agrees with the reader and leaves the map as the samples say.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "image/float_image.h"
#include "image/sample_rows.h"
#include "map/terrain_map.h"
#include "map/vertex_rows.h"
#include "terrain/world_heights.h"
#include "testing/recorded_rows.h"

/// Writes `data` to `name` in the scratch directory, reads it with
/// `read(image, path, crop)` cropped to the small map's grid, checks
/// the result, reads rows from the second on through `readRows(path, sink,
/// crop)` and checks them against it, then imports it with
/// importWorldHeights when `imports` (the content tells the import this
/// reader).
template <typename Read, typename ReadRows>
void checkWorldReader(const uint8_t* data, size_t size, const char* name, bool imports, Read read,
                      ReadRows readRows) {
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
  if (std::getenv("SECTORMAP_FUZZ_VERBOSE") != nullptr && (status != againStatus || err != againErr)) {
    std::fprintf(stderr, "read: %d \"%s\", then %d \"%s\"\n", status, err.c_str(), againStatus, againErr.c_str());
  }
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
  // Rows kept from below the top, fewer than the crop: a part of what the
  // whole read decoded, so it succeeds where that did, once each, in the
  // file's order, with the same values.
  const uint32_t y0 = 1 + static_cast<uint32_t>(size % 5), columns = crop.columns - static_cast<uint32_t>(size % 3);
  RecordedRows recorded;
  const Status rows = readRows(path, recordingSink(recorded, y0, crop.rows - y0, columns), crop);
  if (status == 0) {
    fuzzCheck(rows.ok(), "the rows of a file read whole could not be read");
    const uint32_t end = std::min(image.keptHeight, crop.rows);
    fuzzCheck(recorded.order.size() == (y0 < end ? end - y0 : 0) && recorded.rows.size() == recorded.order.size(),
              "a kept row did not come, or came twice");
    for (size_t i = 1; i < recorded.order.size(); ++i)
      fuzzCheck(recorded.order[i] == recorded.order[i - 1] + 1 || recorded.order[i] + 1 == recorded.order[i - 1],
                "the rows came out of the file's order");
    const uint32_t keptColumns = std::min(image.keptWidth, columns);
    for (const auto& [y, values] : recorded.rows) {
      fuzzCheck(y >= y0 && y < end, "a row that is not kept came");
      for (uint32_t x = 0; x < keptColumns; ++x) {
        const double want = sampleAt(image, uint64_t{y} * image.keptWidth + x);
        fuzzCheck(std::isnan(want) ? std::isnan(values[x]) : values[x] == want,
                  "a row's values differ from the whole read's");
      }
    }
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
