#include "terrain/world_heights.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "image/exr_file.h"
#include "image/float_image.h"
#include "image/pfm_file.h"
#include "image/raw32_file.h"
#include "image/tiff_file.h"
#include "map/vertex_rows.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "terrain/covered_ground.h"
#include "terrain/rebuild_normals.h"

namespace {

constexpr double kTwoToMinus16 = 1.0 / 65536.0;

// The shortest text that reads back as `value`.
std::string shortest(float value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string noUnitsReason(float scale) {
  return "the map's heightScale is " + shortest(scale) +
         ", not a finite number above 0, so its heights have no world units; give it one with \"/heightscale\" S";
}

std::string unknownReason(const std::vector<uint8_t>& head) {
  std::string what;
  if (head.empty()) {
    what = "the file is empty";
  } else {
    what = "the file starts with bytes";
    for (size_t i = 0; i < head.size() && i < 4; ++i) {
      char hex[8];
      std::snprintf(hex, sizeof hex, " 0x%02X", head[i]);
      what += hex;
    }
  }
  return what +
         ", and its name does not end in .r32; \"/glw\" reads TIFF and OpenEXR (by their signatures), PFM (magic "
         "\"Pf\") and R32 (by a name ending in .r32)";
}

// Reads `path` as the format its content or name tells, keeping the part
// the map's grid covers.
Status readWorld(const TerrainMap& map, const std::string& path, FloatImage& image) {
  std::vector<uint8_t> head;
  {
    InputFile file;
    std::string why;
    if (!file.open(path, &why)) return fail(FailureCode::kRefused, "cannot open: " + why);
    if (!file.readUpTo(4, &head, &why)) return fail(FailureCode::kRefused, "cannot read: " + why);
  }
  const FloatCrop crop{map.vertsX, map.vertsY};
  auto starts = [&head](std::initializer_list<uint8_t> bytes) {
    return head.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), head.begin());
  };
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) || starts({'M', 'M', 0, 43})) {
    return readTiff(image, path, crop);
  }
  if (starts({0x76, 0x2F, 0x31, 0x01})) return readExr(image, path, crop);
  if (starts({'P', 'f'}) || starts({'P', 'F'})) return readPfm(image, path, crop);
  if (hasExtension(path, ".r32")) return readRaw32(image, path, map.vertsX, map.vertsY);
  return fail(FailureCode::kRefused, unknownReason(head));
}

// What one row of an import met: clamped vertices and the range of heights.
struct RowTally {
  uint64_t clamped = 0;
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
};

std::string clampWarning(const RowTally& total, float scale) {
  return "heights from " + oneDecimal(total.low) + " to " + oneDecimal(total.high) + "; the map holds 0 to " +
         oneDecimal(worldHeightOf(65535, scale)) + " (heightScale " + shortest(scale) + "): " + grouped(total.clamped) +
         (total.clamped == 1 ? " vertex" : " vertices") + " clamped";
}

}  // namespace

Result<WorldFormat> worldFormatForName(const std::string& path) {
  // A name without an extension (such as "-") gets PFM, the one of them a
  // pipe can carry.
  static constexpr NamedFormat kWorldExports[] = {
      {".tif", static_cast<int>(WorldFormat::kTiff)},  {".tiff", static_cast<int>(WorldFormat::kTiff)},
      {".exr", static_cast<int>(WorldFormat::kExr)},   {".pfm", static_cast<int>(WorldFormat::kPfm)},
      {".r32", static_cast<int>(WorldFormat::kRaw32)},
  };
  const Result<int> found = formatForName(path, kWorldExports, static_cast<int>(WorldFormat::kPfm), "PFM");
  if (!found.ok()) return found.failure();
  return static_cast<WorldFormat>(found.value());
}

bool hasWorldUnits(float scale) { return std::isfinite(scale) && scale > 0; }

float worldHeightOf(uint16_t height, float scale) {
  return static_cast<float>(height * kTwoToMinus16 * static_cast<double>(scale));
}

int64_t heightOfWorld(float world, float scale) {
  const double h = std::round(static_cast<double>(world) * 65536.0 / static_cast<double>(scale));
  // Beyond the 16-bit range only the side matters (and infinities have no
  // integer).
  if (h < 0) return -1;
  if (h > 65535) return 65536;
  return static_cast<int64_t>(h);
}

Status importWorldHeights(TerrainMap& map, const std::string& path, std::string* warning) {
  if (warning != nullptr) warning->clear();
  if (!hasWorldUnits(map.heightScale)) return fail(FailureCode::kRefused, noUnitsReason(map.heightScale));
  FloatImage image;
  if (Status read = readWorld(map, path, image); !read.ok()) return read;
  const float scale = map.heightScale;
  std::vector<RowTally> tallies(image.keptHeight);
  if (map.sectors != nullptr && sectorCount(map) != 0) {
    const uint32_t cols = std::min(map.vertsX, image.keptWidth);
    forEachRowInParallel(std::min(map.vertsY, image.keptHeight), "importing world heights", [&](uint64_t y) {
      RowTally& tally = tallies[y];
      const float* row = image.samples.data() + y * image.keptWidth;
      forEachHomeRun(map, y, 0, cols, [&](const CellRun& run) {
        TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
        for (int64_t i = 0; i < run.count; ++i) {
          const float world = row[run.x + static_cast<uint64_t>(i)];
          if (std::isnan(world)) continue;  // no data: the vertex stays
          tally.low = std::min(tally.low, world);
          tally.high = std::max(tally.high, world);
          const int64_t h = heightOfWorld(world, scale);
          if (h < 0 || h > 65535) ++tally.clamped;
          cells[i].height = static_cast<uint16_t>(std::clamp<int64_t>(h, 0, 65535));
        }
      });
      copyToSeams(map, 0, y, 0, cols);
    });
    rebuildNormals(map);
  }
  RowTally total;
  for (const RowTally& t : tallies) {
    total.clamped += t.clamped;
    total.low = std::min(total.low, t.low);
    total.high = std::max(total.high, t.high);
  }
  if (warning != nullptr) {
    std::string text = coverageWarning(map, image.width, image.height);
    if (total.clamped > 0) text += (text.empty() ? "" : "; ") + clampWarning(total, scale);
    *warning = text;
  }
  return {};
}

Status exportWorldHeights(const TerrainMap& map, const std::string& path, std::string* warning) {
  if (!hasWorldUnits(map.heightScale)) return fail(FailureCode::kRefused, noUnitsReason(map.heightScale));
  const Result<WorldFormat> named = worldFormatForName(path);
  if (!named.ok()) return named.status();
  const WorldFormat format = named.value();
  const float scale = map.heightScale;
  // A TIFF is made strip by strip straight from the map, on every core.
  if (format == WorldFormat::kTiff) {
    return writeTiffRows(
        map.vertsX, map.vertsY,
        [&map, scale](uint64_t y, float* row) {
          // Vertices that have no storage are at height 0.
          if (map.sectors == nullptr || sectorCount(map) == 0) {
            std::fill(row, row + map.vertsX, 0.0f);
            return;
          }
          forEachHomeRun(map, y, 0, map.vertsX, [&](const CellRun& run) {
            const TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
            for (int64_t i = 0; i < run.count; ++i) row[run.x + static_cast<uint64_t>(i)] = worldHeightOf(cells[i].height, scale);
          });
        },
        path, warning);
  }
  FloatImage image;
  startFloatImage(image, map.vertsX, map.vertsY, FloatCrop{});
  // Vertices that have no storage are at height 0.
  image.samples.assign(uint64_t{map.vertsX} * map.vertsY, 0.0f);
  forEachHomeRunInParallel(map, "exporting world heights", [&](uint64_t y, const CellRun& run) {
    const TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
    float* out = image.samples.data() + y * map.vertsX + run.x;
    for (int64_t i = 0; i < run.count; ++i) out[i] = worldHeightOf(cells[i].height, scale);
  });
  switch (format) {
    case WorldFormat::kTiff: return writeTiff(image, path, warning);
    case WorldFormat::kExr: return writeExr(image, path, warning);
    case WorldFormat::kPfm: return writePfm(image, path, warning);
    case WorldFormat::kRaw32: return writeRaw32(image, path, warning);
  }
  return {};
}

Status setHeightScale(TerrainMap& map, const std::string& scale) {
  const char* text = scale.c_str();
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  const bool number = end != text && *end == '\0' && std::strchr(" \t\n\v\f\r", text[0]) == nullptr;
  const auto asFloat = static_cast<float>(value);
  if (!number || !hasWorldUnits(asFloat)) {
    std::string why = !number                   ? "is not a number"
                      : std::isnan(value)       ? "is not a number"
                      : value <= 0              ? "is not above 0"
                      : !std::isfinite(value)   ? "is not finite"
                      : std::isinf(asFloat)     ? "is beyond the largest 32-bit float"
                                                : "is below the smallest 32-bit float above 0";
    return fail(FailureCode::kRefused, "height scale '" + scale + "' " + why +
                                           "; \"/heightscale\" takes a finite number above 0 "
                                           "(world height = height x heightScale / 65536)");
  }
  if (asFloat != map.heightScale) {
    map.heightScale = asFloat;
    rebuildNormals(map);
  }
  return {};
}
