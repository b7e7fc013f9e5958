// Reads fuzzed bytes as a PGM file (binary or plain), then imports them as
// 16-bit ground heights into the small map: a refused file leaves the map
// unchanged, an accepted one sets exactly the vertices its samples cover.
// The same bytes named as a RAW16 file must import exactly when they are
// the size of the map's vertex grid, whatever magic they spell.
//
// Input: the bytes of the file.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "image/gray16_image.h"
#include "image/pgm_file.h"
#include "map/terrain_map.h"
#include "terrain/ground_heightmap16.h"

namespace {

// The RAW16 path: by name, whatever the bytes spell.
void checkRaw16(const uint8_t* data, size_t size) {
  const std::string path = scratchDirectory() + "/in.r16";
  writeFixture(path, std::string_view(reinterpret_cast<const char*>(data), size));
  TerrainMap map;
  copyMap(map, smallMap());
  std::string err;
  const int status = statusCode(readGround16(map, path), &err);
  const uint64_t expected = 2 * uint64_t{map.vertsX} * map.vertsY;
  fuzzCheck((status == 0) == (size == expected), "a RAW16 file of the wrong size was taken, or the right one refused");
  if (status != 0) {
    fuzzCheck(!err.empty() && sameBlocks(map, smallMap()), "a refused RAW16 file changed the map or gave no reason");
    return;
  }
  Gray16Image image;
  image.width = map.vertsX;
  image.height = map.vertsY;
  for (size_t i = 0; i + 1 < size; i += 2) image.samples.push_back(static_cast<uint16_t>(data[i] | data[i + 1] << 8));
  checkCoveredHeights(map, image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const bool pgm = size >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '2');
  const bool png = size >= 8 && std::memcmp(data, kPngSignature, 8) == 0;
  checkRaw16(data, size);

  const std::string path = scratchDirectory() + "/in.pgm";
  writeFixture(path, std::string_view(reinterpret_cast<const char*>(data), size));
  Gray16Image image;
  std::string err;
  TerrainMap map;
  copyMap(map, smallMap());
  checkImportsAgree([&path](TerrainMap& m, std::string* why) { return statusCode(readGround16(m, path), why); },
                    "/gl16");
  if (statusCode(readPgm(image, path), &err) != 0) {
    fuzzCheck(!err.empty(), "readPgm failed without a reason");
    fuzzCheck(image.samples.empty(), "a refused PGM left samples behind");
    if (png) return 0;  // the import reads it as the PNG it is
    fuzzCheck(statusCode(readGround16(map, path), &err) == -1, "importGround16 accepted a PGM that readPgm refused");
    fuzzCheck(sameBlocks(map, smallMap()), "a refused PGM changed the map");
    return 0;
  }
  fuzzCheck(pgm, "readPgm accepted a file without PGM magic");
  fuzzCheck(image.width >= 1 && image.height >= 1 && image.width <= kMaxPgmSide && image.height <= kMaxPgmSide,
            "readPgm accepted a size it does not allow");
  fuzzCheck(image.samples.size() == uint64_t{image.width} * image.height,
            "the sample buffer does not match the PGM's size");
  fuzzCheck(statusCode(readGround16(map, path), &err) == 0, "importGround16 refused a PGM that readPgm accepted");
  checkCoveredHeights(map, image);
  return 0;
}
