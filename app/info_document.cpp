#include "app/info_document.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "map/map_files.h"
#include "platform/paths.h"
#include "platform/commit/staged_file.h"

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

Json headerRecord(const HeaderRecord& r) {
  Json values = Json::array();
  // A value that is not finite has no JSON number: its bits stand in.
  for (float v : r.recordValues)
    values.push_back(std::isfinite(v) ? Json(static_cast<double>(v)) : Json(hex32(std::bit_cast<uint32_t>(v))));
  return {{"id", r.recordId}, {"values", std::move(values)}};
}

Json tileCode(const TerrainMap& map, size_t i) {
  // What "/gw" stores in a water tile word for this index.
  return {{"index", i}, {"code", hex32(map.tileCodes[i])}, {"waterTile", hex(map.tileCodes[i] & 0x3FFFu, 4)}};
}

// The header's tables may hold millions of entries: each is rendered
// alone and goes out at once, so the document is never held as a tree of
// them, nor as one text. An entry of a key's array stands two levels deep,
// so its own rendering is indented by four spaces, as the whole document's
// rendering would have it.
using Output = std::function<bool(const std::string&)>;

template <typename Entry>
bool writeTable(const Output& out, size_t count, Entry entry) {
  if (count == 0) return out("[]");
  if (!out("[\n")) return false;
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    const std::string one = entry(i).dump(2, ' ', false, Json::error_handler_t::replace);
    text = "    ";
    for (char c : one) {
      text += c;
      if (c == '\n') text += "    ";
    }
    text += i + 1 < count ? ",\n" : "\n";
    if (!out(text)) return false;
  }
  return out("  ]");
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

// Keys whose values are written apart; their places in the rendered
// document hold these strings, which no other value can be (they start
// with a control character).
constexpr const char* kRecordsMark = "\x01headerRecords";
constexpr const char* kValuesMark = "\x01headerValues";
constexpr const char* kTileCodesMark = "\x01tileCodes";

bool writeDocument(const TerrainMap& map, const std::string& headerPath, const MapSummary& summary,
                   const Output& out, const InfoUnits* units) {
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
  if (units != nullptr) {
    doc["spacing"] = units->spacingAuto ? Json(nullptr) : finiteOrNull(units->spacing);
    doc["heightBase"] = finiteOrNull(units->heightBase);
  }
  doc["headerWord1"] = hex32(map.headerWord1);
  doc["headerWord2"] = hex32(map.headerWord2);
  doc["headerWord3"] = hex32(map.headerWord3);
  doc["headerRecords"] = kRecordsMark;
  doc["headerValues"] = kValuesMark;
  doc["tileCodes"] = kTileCodesMark;
  doc["ground"] = ground(map, summary.ground);
  doc["water"] = water(map, summary);
  // Paths are bytes: what is not UTF-8 becomes U+FFFD instead of failing.
  const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  size_t at = 0;
  for (const char* mark : {kRecordsMark, kValuesMark, kTileCodesMark}) {
    const std::string shown = Json(mark).dump();
    const size_t where = text.find(shown, at);
    if (!out(text.substr(at, where - at))) return false;
    at = where + shown.size();
    bool ok = true;
    if (mark == kRecordsMark) {
      ok = writeTable(out, map.headerRecords.size(), [&](size_t i) { return headerRecord(map.headerRecords[i]); });
    } else if (mark == kValuesMark) {
      ok = writeTable(out, map.headerValues.size(), [&](size_t i) { return Json(hex32(map.headerValues[i])); });
    } else {
      ok = writeTable(out, map.tileCodes.size(), [&](size_t i) { return tileCode(map, i); });
    }
    if (!ok) return false;
  }
  return out(text.substr(at));
}

}  // namespace

std::string infoDocument(const TerrainMap& map, const std::string& headerPath, const MapSummary& summary,
                         const InfoUnits* units) {
  std::string text;
  writeDocument(
      map, headerPath, summary,
      [&text](const std::string& piece) {
        text += piece;
        return true;
      },
      units);
  return text;
}

Status writeInfo(const TerrainMap& map, const std::string& headerPath, const std::string& path,
                 Warnings* warnings, const InfoUnits* units, const std::string& formatName) {
  // The one name "/info" writes; a name without an extension gets JSON too.
  static constexpr NamedFormat kInfoNames[] = {{".json", 0}};
  const Result<int> named = formatForName(formatName.empty() ? path : formatName, kInfoNames, 0, "JSON");
  if (!named.ok()) return named.status();
  const MapSummary summary = summarizeMap(map);
  StagedFile file;
  if (Status created = file.create(path); !created.ok()) return fail(FailureCode::kCannotWrite, created.reason());
  // Written in pieces of about a megabyte, so that the tables are held once,
  // as they were read.
  std::string buffer;
  Status wrote;
  auto flush = [&] {
    if (wrote.ok()) wrote = file.write(buffer.data(), buffer.size());
    buffer.clear();
    return wrote.ok();
  };
  const bool written = writeDocument(
      map, headerPath, summary,
      [&](const std::string& piece) {
        buffer += piece;
        return buffer.size() < (size_t{1} << 20) || flush();
      },
      units);
  if (written && flush()) wrote = file.commit(warnings);
  if (!written || !wrote.ok()) return fail(FailureCode::kCannotWrite, wrote.reason());
  return {};
}
