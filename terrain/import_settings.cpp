/*
 * Resolves settings against a concrete map or file: a requested region becomes a clipped vertex
 * rectangle, a format prefix overrides the path's extension and is checked against the detected
 * content, and a resample word becomes its enum value. The functions share no state and need no
 * call order. Bad input comes back as a failure, a message or false.
 */
#include "terrain/import_settings.h"

#include <algorithm>

Result<VertexRect> regionRect(const TerrainMap& map, const GridRegion& region) {
  if (region.whole()) return VertexRect{0, 0, map.vertsX, map.vertsY};
  if (region.x >= map.vertsX || region.y >= map.vertsY) {
    return Failure{FailureCode::kRefused, "the region starts at vertex (" + std::to_string(region.x) + ", " + std::to_string(region.y) +
           "), outside the map's vertex grid of " + std::to_string(map.vertsX) + " x " + std::to_string(map.vertsY) +
           " (columns 0 to " + std::to_string(map.vertsX == 0 ? 0 : map.vertsX - 1) + ", rows 0 to " +
           std::to_string(map.vertsY == 0 ? 0 : map.vertsY - 1) + ")"};
  }
  // The check above keeps both differences at least 1. Clipping against them avoids computing x +
  // width, which could wrap: on 65 columns, x 60 with width 10 gives 5.
  const uint32_t right = map.vertsX - region.x, down = map.vertsY - region.y;
  return VertexRect{region.x, region.y, region.width == 0 ? right : std::min(region.width, right),
                    region.height == 0 ? down : std::min(region.height, down)};
}

std::string formatNameOf(const std::string& path, const ImportSettings& settings) {
  return settings.format.empty() ? path : "named." + settings.format;
}

// The comparison is exact, so `found` must be spelled as built here: "tif" becomes "TIF", then
// "TIFF".
std::string prefixMismatch(const ImportSettings& settings, const char* found) {
  if (settings.format.empty()) return "";
  std::string named = settings.format;
  for (char& c : named) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (named == "TIF") named = "TIFF";
  if (named == "EXR") named = "OpenEXR";
  if (named == found) return "";
  return "the prefix " + settings.format + ": names " + named + ", but the file is " + found +
         ": give the prefix of its format, or none (the content tells)";
}

bool parseResampleMode(const std::string& name, ResampleMode* mode) {
  static const struct {
    const char* name;
    ResampleMode mode;
  } kModes[] = {{"off", ResampleMode::kOff},
                {"nearest", ResampleMode::kNearest},
                {"linear", ResampleMode::kLinear},
                {"cubic", ResampleMode::kCubic}};
  for (const auto& m : kModes)
    if (name == m.name) {
      *mode = m.mode;
      return true;
    }
  // `*mode` keeps its earlier value; matching is case-sensitive, so "Linear" ends here.
  return false;
}
