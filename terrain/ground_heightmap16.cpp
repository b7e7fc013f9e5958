#include "terrain/ground_heightmap16.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/file_signature.h"
#include "image/gray16_image.h"
#include "image/pgm_file.h"
#include "image/png_file.h"
#include "image/raw16_file.h"
#include "map/vertex_rows.h"
#include "platform/input_file.h"
#include "platform/paths.h"
#include "terrain/covered_ground.h"
#include "terrain/rebuild_normals.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool namedRaw16(const std::string& path) { return hasExtension(path, ".r16") || hasExtension(path, ".raw"); }

// What the first bytes of a file that is no height image look like, and
// which switch reads it when one does.
std::string unknownReason(const std::vector<uint8_t>& head) {
  std::string what;
  const ImageSignature found = imageSignatureOf(head.data(), head.size());
  if (head.empty()) {
    what = "the file is empty";
  } else if (found == ImageSignature::kBmp) {
    what = "the file is a BMP file (\"/gl\" reads those)";
  } else if (found == ImageSignature::kTiff || found == ImageSignature::kOpenExr) {
    what = "the file is " + imageSignatureDescription(found) + " (\"/glw\" reads those)";
  } else if (found != ImageSignature::kUnknown) {
    what = "the file is " + imageSignatureDescription(found) +
           ", which no switch reads: convert it to a 16-bit grayscale PNG";
  } else {
    what = "the file starts with bytes";
    for (size_t i = 0; i < head.size() && i < 4; ++i) {
      char hex[8];
      std::snprintf(hex, sizeof hex, " 0x%02X", head[i]);
      what += hex;
    }
  }
  return what +
         ", and its name does not end in .r16 or .raw; \"/gl16\" reads PNG (by its signature), PGM (magic \"P5\" "
         "or \"P2\") and RAW16 (by a name ending in .r16 or .raw)";
}

// The names "/el16" writes; a name without an extension gets PGM.
constexpr NamedFormat kHeightExports[] = {
    {".pgm", static_cast<int>(HeightFormat::kPgm)},
    {".png", static_cast<int>(HeightFormat::kPng)},
    {".r16", static_cast<int>(HeightFormat::kRaw16)},
    {".raw", static_cast<int>(HeightFormat::kRaw16)},
};

// Reads `path` into `image` as the format its content or name tells.
int readHeights(const TerrainMap& map, const std::string& path, Gray16Image& image, std::string* err) {
  std::vector<uint8_t> head;
  {
    InputFile file;
    std::string why;
    if (!file.open(path, &why)) {
      *err = "cannot open: " + why;
      return -1;
    }
    if (!file.readUpTo(sizeof kPngSignature, &head, &why)) {
      *err = "cannot read: " + why;
      return -1;
    }
  }
  if (head.size() == sizeof kPngSignature && std::equal(head.begin(), head.end(), kPngSignature)) {
    return readPng(image, path, err);
  }
  if (head.size() >= 2 && head[0] == 'P' && (head[1] == '5' || head[1] == '2')) return readPgm(image, path, err);
  if (namedRaw16(path)) return readRaw16(image, path, map.vertsX, map.vertsY, err);
  *err = unknownReason(head);
  return -1;
}

}  // namespace

int heightFormatForName(const std::string& path, HeightFormat* format, std::string* err) {
  const int found = formatForName(path, kHeightExports, static_cast<int>(HeightFormat::kPgm), "PGM", err);
  if (found < 0) return -1;
  *format = static_cast<HeightFormat>(found);
  return 0;
}

int importGround16(TerrainMap& map, const std::string& path, std::string* err, std::string* warning,
                   uint64_t* heightsSet) {
  if (warning != nullptr) warning->clear();
  Gray16Image image;
  if (readHeights(map, path, image, err) != 0) return -1;
  if (heightsSet != nullptr) *heightsSet = coveredVertexCount(map, image.width, image.height);
  setCoveredGround(map, image.width, image.height,
                   [&image](uint32_t x, uint32_t y) { return image.samples[uint64_t{y} * image.width + x]; });
  rebuildNormals(map);
  if (warning != nullptr) *warning = coverageWarning(map, image.width, image.height);
  return 0;
}

int exportGround16(const TerrainMap& map, const std::string& path, std::string* err, std::string* warning) {
  HeightFormat format;
  if (heightFormatForName(path, &format, err) != 0) return 0;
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
  // The caller learns of a failure from `err` only.
  switch (format) {
    case HeightFormat::kPng:
      writePng(image, path, err, warning);
      break;
    case HeightFormat::kRaw16:
      writeRaw16(image, path, err, warning);
      break;
    case HeightFormat::kPgm:
      writePgm(image, path, err, warning);
      break;
  }
  return 0;
}
