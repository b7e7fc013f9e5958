#include "app/info_document.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "map/map_files.h"
#include "platform/paths.h"
#include "platform/staged_file.h"

#ifndef SECTORMAP_VERSION
#error "SECTORMAP_VERSION must be defined by the build (the project version)"
#endif

namespace {

// Keys keep the order they are written in, so that the document reads from
// the header down to the water.
using Json = nlohmann::ordered_json;

std::string hex(uint32_t word, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, word);
  return text;
}

std::string hex32(uint32_t word) { return hex(word, 8); }

// A float as a number, or null when it is not finite (JSON has no NaN).
Json finiteOrNull(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// height x heightScale / 65536, each step in double.
Json worldHeight(double height, float heightScale) {
  return finiteOrNull(height * static_cast<double>(heightScale) / 65536.0);
}

Json headerRecords(const TerrainMap& map) {
  Json records = Json::array();
  for (const HeaderRecord& r : map.headerRecords) {
    Json values = Json::array();
    // A value that is not finite has no JSON number: its bits stand in.
    for (float v : r.recordValues)
      values.push_back(std::isfinite(v) ? Json(static_cast<double>(v)) : Json(hex32(std::bit_cast<uint32_t>(v))));
    records.push_back({{"id", r.recordId}, {"values", std::move(values)}});
  }
  return records;
}

Json tileCodes(const TerrainMap& map) {
  Json codes = Json::array();
  for (size_t i = 0; i < map.tileCodes.size(); ++i) {
    // What "/gw" stores in a water tile word for this index.
    codes.push_back({{"index", i}, {"code", hex32(map.tileCodes[i])}, {"waterTile", hex(map.tileCodes[i] & 0x3FFFu, 4)}});
  }
  return codes;
}

Json ground(const TerrainMap& map, const GroundSummary& g) {
  Json out = {{"vertexCount", g.vertexCount}};
  if (g.vertexCount == 0) {
    for (const char* key : {"lowestHeight", "highestHeight", "meanHeight", "lowestWorldHeight",
                            "highestWorldHeight", "meanWorldHeight"})
      out[key] = nullptr;
    return out;
  }
  const double mean = static_cast<double>(g.heightSum) / static_cast<double>(g.vertexCount);
  out["lowestHeight"] = g.lowestHeight;
  out["highestHeight"] = g.highestHeight;
  out["meanHeight"] = mean;
  out["lowestWorldHeight"] = worldHeight(g.lowestHeight, map.heightScale);
  out["highestWorldHeight"] = worldHeight(g.highestHeight, map.heightScale);
  out["meanWorldHeight"] = worldHeight(mean, map.heightScale);
  return out;
}

Json water(const TerrainMap& map, const MapSummary& summary) {
  Json ids = Json::array();
  for (const WaterIdSummary& w : summary.waterIds) {
    ids.push_back({{"id", w.id},
                   {"tileCount", w.tileCount},
                   {"sectorCount", w.sectorCount},
                   {"minX", w.minX},
                   {"minY", w.minY},
                   {"maxX", w.maxX},
                   {"maxY", w.maxY},
                   {"lowestHeight", w.lowestHeight},
                   {"highestHeight", w.highestHeight},
                   {"lowestWorldHeight", worldHeight(w.lowestHeight, map.heightScale)},
                   {"highestWorldHeight", worldHeight(w.highestHeight, map.heightScale)}});
  }
  return {{"sectorsWithWater", summary.wetSectorCount}, {"ids", std::move(ids)}};
}

}  // namespace

std::string infoDocument(const TerrainMap& map, const std::string& headerPath, const MapSummary& summary) {
  Json doc;
  doc["format"] = kInfoFormat;
  doc["toolVersion"] = SECTORMAP_VERSION;
  doc["headerPath"] = headerPath;
  doc["baseName"] = baseName(headerPath);
  doc["sectorsX"] = map.sectorsX;
  doc["sectorsY"] = map.sectorsY;
  doc["vertsX"] = map.vertsX;
  doc["vertsY"] = map.vertsY;
  doc["heightScale"] = finiteOrNull(map.heightScale);
  doc["heightScaleBits"] = hex32(std::bit_cast<uint32_t>(map.heightScale));
  doc["headerWord1"] = hex32(map.headerWord1);
  doc["headerWord2"] = hex32(map.headerWord2);
  doc["headerWord3"] = hex32(map.headerWord3);
  doc["headerRecords"] = headerRecords(map);
  Json values = Json::array();
  for (uint32_t v : map.headerValues) values.push_back(hex32(v));
  doc["headerValues"] = std::move(values);
  doc["tileCodes"] = tileCodes(map);
  doc["ground"] = ground(map, summary.ground);
  doc["water"] = water(map, summary);
  // Paths are bytes: what is not UTF-8 becomes U+FFFD instead of failing.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

int writeInfo(const TerrainMap& map, const std::string& headerPath, const std::string& path, std::string* err,
              std::string* warning) {
  // The one name "/info" writes; a name without an extension gets JSON too.
  static constexpr NamedFormat kInfoNames[] = {{".json", 0}};
  if (formatForName(path, kInfoNames, 0, "JSON", err) < 0) return -1;
  const std::string text = infoDocument(map, headerPath, summarizeMap(map));
  return writeFileSafely(path, text.data(), text.size(), err, warning) ? 0 : -1;
}
