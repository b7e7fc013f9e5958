/*
 * Converts between elevation-file values and the map's 16-bit heights, and works out the spacing,
 * heightScale and georeferencing that go with them. The ImportSettings object is the shared state:
 * the two setters parse user text into it, and the conversion, export and summary functions read
 * it. For a GeoTIFF, geoStepOf comes first, since its step is what autoSpacing turns into a
 * spacing or a refusal and what spacingMismatch compares with a spacing already in force. Refusals
 * come back as Failure values whose text says what to do instead, in several cases as a gdalwarp
 * command line that is only printed, not run.
 */
#include "terrain/world_units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/paths.h"
#include "terrain/world_heights.h"

namespace {

// A number as messages show it: up to 9 significant digits.
std::string number(double v) {
  // The longest "%.9g" output, such as -1.23456789e-308, is 16 characters, so 40 leaves ample
  // room.
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// The whole of `text` as a finite double.
bool finiteNumber(const std::string& text, double* value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  // strtod skips leading whitespace by itself, so the first character is tested separately;
  // trailing characters show up as *end not being the terminator. The isfinite test turns away
  // "inf", "nan" and overflow such as 1e999. `value` is written only on success.
  if (end == begin || *end != '\0' || std::strchr(" \t\n\v\f\r", begin[0]) != nullptr || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// "dem.tif" -> "dem-utm.tif": a name for what a suggested command makes.
std::string sibling(const std::string& name, const std::string& suffix) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  // A dot counts as the start of an extension only after the last slash: "maps.v2/dem" keeps its
  // whole name and becomes "maps.v2/dem-utm.tif".
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(0, dot) : name;
  return stem + suffix + ".tif";
}

// Counts the intervals between samples, not the samples, because resampling maps corner onto
// corner: 1001 pixels onto 501 vertices gives 1000 / 500 = 2. An axis with 0 or 1 samples has no
// interval, so it gets 1, which also avoids unsigned wrap-around and division by zero.
double ratioOf(uint32_t source, uint32_t target) {
  if (source <= 1 || target <= 1) return 1.0;
  return static_cast<double>(source - 1) / static_cast<double>(target - 1);
}

}  // namespace

Status setSpacing(ImportSettings* settings, const std::string& text) {
  if (text == "auto") {
    // `spacing` keeps its previous number here; only the flag says that a file is to supply the
    // value.
    settings->spacingAuto = true;
    settings->spacingGiven = true;
    return {};
  }
  double v = 0;
  // Zero has to be refused because heightUnitsOf divides by the spacing.
  if (!finiteNumber(text, &v) || !(v > 0)) {
    return fail(FailureCode::kRefused, "spacing '" + text +
                                           "' is neither a finite number above 0 nor auto; \"/spacing\" takes S, the "
                                           "file units (metres for an elevation model) of one grid step, or auto (the "
                                           "next GeoTIFF's pixel size)");
  }
  settings->spacing = v;
  settings->spacingAuto = false;
  settings->spacingGiven = true;
  return {};
}

Status setHeightBase(ImportSettings* settings, const std::string& text) {
  double v = 0;
  if (!finiteNumber(text, &v)) {
    return fail(FailureCode::kRefused, "height base '" + text +
                                           "' is not a finite number; \"/heightbase\" takes B, the file value stored "
                                           "as height 0");
  }
  settings->heightBase = v;
  settings->heightBaseGiven = true;
  return {};
}

// With base -50 and spacing 30, a file value of 100 becomes (100 + 50) / 30 = 5 world units before
// scaling. The base must go first, as it is in file units; fileValueOf undoes the two steps in
// reverse order.
double heightUnitsOf(double value, const ImportSettings& settings, double scale) {
  double world = value;
  if (settings.heightBase != 0) world -= settings.heightBase;
  if (settings.spacing != 1) world /= settings.spacing;
  return heightUnitsOfWorld(world, scale);
}

float fileValueOf(uint16_t height, float scale, const ImportSettings& settings) {
  if (settings.spacing == 1 && settings.heightBase == 0) return worldHeightOf(height, scale);
  return static_cast<float>(exactWorldHeight(height, scale) * settings.spacing + settings.heightBase);
}

GeoStep geoStepOf(const GeoReference& geo, uint32_t width, uint32_t height, const VertexRect& target,
                  ResampleMode mode) {
  // A difference along either axis makes the whole picture resampled; the axis that already
  // matches then gets a ratio of 1.
  const bool resampled =
      mode != ResampleMode::kOff && !(width == target.width && height == target.height) && target.width > 0 &&
      target.height > 0;
  if (!resampled) return {geo.pixelX, geo.pixelY};
  return {geo.pixelX * ratioOf(width, target.width), geo.pixelY * ratioOf(height, target.height)};
}

Result<double> autoSpacing(const GeoReference& geo, const GeoStep& step, uint32_t width, uint32_t height,
                           const std::string& name) {
  if (!geo.hasTransform) {
    return Failure{FailureCode::kRefused,
                   "'" + name + "' has no geotransform (GeoTIFF ModelPixelScale and ModelTiepoint, or "
                   "ModelTransformation), so \"/spacing auto\" has no pixel size to take; give the spacing as a "
                   "number: \"/spacing\" S"};
  }
  if (geo.rotated) {
    return Failure{FailureCode::kRefused, "'" + name +
                                              "' has a rotated or sheared geotransform, and the map's grid is "
                                              "north-up; make it north-up first: gdalwarp '" + name + "' '" +
                                              sibling(name, "-northup") + "'"};
  }
  if (geo.geographic()) {
    // Longitude of the picture's centre, half its width east of the origin. The upper limit stays
    // just below 180, where the zone formula would otherwise yield 61.
    const double lon = std::clamp(geo.originX + width * geo.pixelX / 2, -180.0, 179.999999);
    const double lat = geo.originY - height * geo.pixelY / 2;
    // UTM zones are 6 degrees wide and count from 1 at 180 west: longitude 7.5 gives floor(187.5 /
    // 6) + 1 = 32. EPSG numbers them from 32600 in the north and 32700 in the south, so latitude
    // 46 there gives 32632.
    const int zone = std::clamp(static_cast<int>(std::floor((lon + 180.0) / 6.0)) + 1, 1, 60);
    const int epsg = (lat >= 0 ? 32600 : 32700) + zone;
    const std::string crs = geo.geographicCode != 0 ? " (EPSG:" + std::to_string(geo.geographicCode) + ")" : "";
    return Failure{FailureCode::kRefused,
                   "the CRS of '" + name + "' is geographic" + crs + ": its pixels are " + number(geo.pixelX) +
                       " x " + number(geo.pixelY) +
                       " degrees, not in the unit of its heights; make it metric first, as the UTM zone of its "
                       "centre does: gdalwarp -t_srs EPSG:" + std::to_string(epsg) + " '" + name + "' '" +
                       sibling(name, "-utm") + "'"};
  }
  // Compares the steps after resampling, not the pixels, so square pixels stretched unevenly onto
  // the target are refused too. Steps of 30 and 30.2 pass, as 0.2 is below 0.302, and yield their
  // mean, 30.1.
  if (std::fabs(step.x - step.y) > 0.01 * std::max(step.x, step.y)) {
    return Failure{FailureCode::kRefused,
                   "'" + name + "' gives grid steps of " + number(step.x) + " across and " + number(step.y) +
                       " down (its pixels are " + number(geo.pixelX) + " x " + number(geo.pixelY) +
                       "), more than 1 % apart, and the map's grid is square; make its pixels square first: "
                       "gdalwarp -tr " + number(geo.pixelX) + " " + number(geo.pixelX) + " '" + name + "' '" +
                       sibling(name, "-square") + "'"};
  }
  return (step.x + step.y) / 2;
}

std::string spacingMismatch(const GeoReference& geo, const GeoStep& step, double spacing, const std::string& name) {
  if (!geo.hasTransform || geo.rotated || geo.geographic()) return "";
  const double g = (step.x + step.y) / 2;
  // Written as !(g > 0) so that a NaN step is also passed over, and so that g / spacing below
  // compares real sizes. Heights are divided by the spacing, so 10 in force against a step of 30
  // makes the ground 3 times as steep.
  if (!(g > 0) || std::fabs(spacing - g) <= 0.01 * g) return "";
  return "the spacing in force is " + number(spacing) + " file units a grid step, but '" + name + "' gives " +
         number(g) + " (its pixels are " + number(geo.pixelX) + " x " + number(geo.pixelY) +
         "): its ground comes in " + number(g / spacing) + " times as steep as it is; give \"/spacing\" " +
         number(g) + " or \"/spacing auto\"";
}

Result<float> fittedHeightScale(double highest) {
  const auto holds = [highest](float s) { return highest * 65536.0 / static_cast<double>(s) <= 65535.0; };
  // The negated test catches NaN as well as zero and negative heights.
  if (!(highest > 0)) {
    return Failure{FailureCode::kRefused, "no value the file covers lies above the base, so no heightScale fits it; "
                                          "the heightScale stays as it was"};
  }
  // The exact quotient, about 100.0015 for a highest value of 100, may round either way as a
  // float. The first loop therefore steps up until the height fits in 65535, and the second steps
  // down while the next smaller normal float still fits, which leaves the smallest one that does.
  float s = static_cast<float>(highest * 65536.0 / 65535.0);
  if (!std::isfinite(s) || !std::isnormal(s)) {
    return Failure{FailureCode::kRefused, "the highest value above the base is " + number(highest) +
                                              " world units, which no normal 32-bit heightScale holds at height "
                                              "65535; the heightScale stays as it was"};
  }
  while (!holds(s)) s = std::nextafter(s, std::numeric_limits<float>::infinity());
  while (std::isnormal(std::nextafter(s, 0.0f)) && holds(std::nextafter(s, 0.0f))) s = std::nextafter(s, 0.0f);
  // Stepping up from the largest float reaches infinity, which passes `holds` because the quotient
  // becomes 0, so it has to be caught after the loops.
  if (!std::isfinite(s)) {
    return Failure{FailureCode::kRefused, "the highest value above the base is " + number(highest) +
                                              " world units, beyond what a 32-bit heightScale holds; the heightScale "
                                              "stays as it was"};
  }
  return s;
}

GeoReference exportGeoReference(const TerrainMap& map, const VertexRect& rect, const ImportSettings& settings) {
  const double s = settings.spacing;
  GeoReference geo;
  geo.hasTransform = true;
  geo.pixelX = s;
  geo.pixelY = s;
  // x0 and y0 locate the centre of vertex (0, 0), half a step in from the map's outer edge. Rows
  // run downwards while y grows upwards, so with 101 rows and spacing 30, y0 is 3015 and the
  // bottom edge lies at 0.
  double x0 = 0.5 * s, y0 = (static_cast<double>(map.vertsY) - 0.5) * s;
  if (settings.placement.fromFile) {
    x0 = settings.placement.x0;
    y0 = settings.placement.y0;
    geo.keys = settings.placement.crs.keys;
    geo.doubleParams = settings.placement.crs.doubleParams;
    geo.asciiParams = settings.placement.crs.asciiParams;
  }
  // The origin is the outer corner of the first pixel, hence the half step back from the vertex
  // centre. In the example above, a rect at row 0 gets originY 3015 + 15 = 3030.
  geo.originX = x0 + (static_cast<double>(rect.x) - 0.5) * s;
  geo.originY = y0 - (static_cast<double>(rect.y) - 0.5) * s;
  return geo;
}

std::string worldUnitsLine(const TerrainMap& map, const ImportSettings& settings) {
  // Under auto, the stored number is not shown, since it is only what was set before.
  const std::string spacing = settings.spacingAuto ? "the next GeoTIFF's pixel size" : number(settings.spacing);
  return "spacing " + spacing + ", height base " + number(settings.heightBase) + ", heightScale " +
         (settings.fitHeightScale ? "fitted by the next \"/glw\"" : number(map.heightScale)) +
         ": a file value is base + spacing x height x heightScale / 65536";
}
