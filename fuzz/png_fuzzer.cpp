// Reads fuzzed bytes as a PNG file, then imports them as 16-bit ground
// heights into the small map: a refused file leaves the map unchanged, an
// accepted one sets exactly the vertices its samples cover (blends them
// by its alpha), keeping their offsets, and a small
// accepted picture written again by the PNG writer reads back the same.
//
// Input: the bytes of the PNG file.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "image/gray16_image.h"
#include "image/png_file.h"
#include "image/png_writer.h"
#include "map/terrain_map.h"
#include "terrain/ground_heightmap16.h"

namespace {

// Pictures up to this many samples are also written back.
constexpr uint64_t kRewrittenSamples = uint64_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const std::string path = scratchDirectory() + "/in.png";
  writeFixture(path, std::string_view(reinterpret_cast<const char*>(data), size));

  Gray16Image image;
  std::string err;
  TerrainMap map;
  copyMap(map, smallMap());
  checkImportsAgree([&path](TerrainMap& m, std::string* why) { return statusCode(readGround16(m, path), why); },
                    "/gl16");
  if (statusCode(readPng(image, path), &err) != 0) {
    fuzzCheck(!err.empty(), "readPng failed without a reason");
    fuzzCheck(image.samples.empty() && image.width == 0, "a refused PNG left samples behind");
    // Without the signature the import looks for other formats.
    if (size < 8 || std::memcmp(data, kPngSignature, 8) != 0) return 0;
    // The import decodes no row past the grid's last: a fault further down
    // a picture taller than the grid (IHDR's height at byte 20) is not seen.
    const uint64_t height =
        size >= 24 ? uint64_t{data[20]} << 24 | uint64_t{data[21]} << 16 | uint64_t{data[22]} << 8 | data[23] : 0;
    const int imported = statusCode(readGround16(map, path), &err);
    fuzzCheck(imported == -1 || height > map.vertsY, "importGround16 accepted a PNG that readPng refused");
    if (imported != 0) fuzzCheck(sameBlocks(map, smallMap()), "a refused PNG changed the map");
    return 0;
  }
  fuzzCheck(image.width >= 1 && image.height >= 1, "readPng accepted an empty picture");
  fuzzCheck(image.samples.size() == uint64_t{image.width} * image.height,
            "the sample buffer does not match the PNG's size");
  fuzzCheck(statusCode(readGround16(map, path), &err) == 0, "importGround16 refused a PNG that readPng accepted");
  // A picture with alpha blends; IHDR is the first chunk, its colour type
  // at byte 25.
  const bool alpha = size > 25 && (data[25] & 4) != 0;
  checkCoveredHeights(map, image, alpha);

  if (image.samples.size() <= kRewrittenSamples) {
    const std::string again = scratchDirectory() + "/again.png";
    fuzzCheck(writePng(image, again).ok(), "writePng refused a picture readPng gave");
    Gray16Image back;
    fuzzCheck(readPng(back, again).ok(), "readPng refused what writePng wrote");
    fuzzCheck(back.width == image.width && back.height == image.height && back.samples == image.samples,
              "a PNG written and read again changed");
  }
  return 0;
}
