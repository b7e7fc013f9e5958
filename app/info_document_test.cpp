/*
 * Checks the JSON text that infoDocument makes of a map and the output writeInfo makes of that
 * text. A TerrainMap is loaded or built by hand, summarized, turned into text and parsed back, and
 * the parsed values are compared with the map's own fields or with literals. documentOf runs that
 * path and checks the layout of the text on the way, while parseHex and world give the tests their
 * own reading of hex words and of world heights. The summary is taken from the map as it stands at
 * the call, so a test sets its map up first.
 */
#include "app/info_document.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "map/map_files.h"
#include "terrain/water.h"
#include "testing/test_files.h"

namespace {

using nlohmann::json;

// Turns a hex string of the document back into its 32-bit word: "0x7FC00001" loses its first two
// characters and the rest is read in base 16, giving 2143289345.
uint32_t parseHex(const json& value) {
  EXPECT_TRUE(value.is_string()) << value;
  const std::string text = value.is_string() ? value.get<std::string>() : "";
  EXPECT_EQ(text.rfind("0x", 0), 0u) << text;
  return static_cast<uint32_t>(std::stoul(text.substr(2), nullptr, 16));
}

// The document of `map`, parsed; a document that does not parse fails.
json documentOf(const TerrainMap& map, const std::string& headerPath) {
  const std::string text = infoDocument(map, headerPath, summarizeMap(map));
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The order of keys can be checked only in the text, because the parsed json object keeps its
  // keys sorted. rfind with position 0 matches at the start or not at all, so it is a prefix test.
  EXPECT_EQ(text.rfind("{\n  \"format\": ", 0), 0u) << "indented, the format first";
  // With exceptions turned off, bad text gives a discarded value instead of a throw, so the next
  // check can print the text that failed.
  json doc = json::parse(text, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << text;
  return doc;
}

// Heights are 16.16 fractions of the scale: height 32768 at scale 64 gives 32. The tests compare
// the result exactly, without a tolerance; widening the float first keeps the product in double.
double world(double height, float scale) { return height * static_cast<double>(scale) / 65536.0; }

TEST(InfoDocumentTest, TheExampleMapFieldByField) {
  TerrainMap map;
  std::string err;
  const std::string path = std::string(SECTORMAP_SOURCE_DIR) + "/examples/world.mp";
  ASSERT_EQ(loadMap(map, path, &err), 0) << err;
  const MapSummary summary = summarizeMap(map);
  json doc = documentOf(map, path);
  ASSERT_TRUE(doc.is_object());

  EXPECT_EQ(doc["format"], "sectormap-info/1");
  EXPECT_EQ(doc["toolVersion"], SECTORMAP_VERSION);
  EXPECT_EQ(doc["headerPath"], path);
  EXPECT_EQ(doc["baseName"], "world");
  EXPECT_EQ(doc["sectorsX"], 3);
  EXPECT_EQ(doc["sectorsY"], 2);
  // Neighbouring sectors share their edge vertices, so the count is 32 per sector plus one: 3 * 32
  // + 1 = 97 here and 2 * 32 + 1 = 65 below.
  EXPECT_EQ(doc["vertsX"], 97);
  EXPECT_EQ(doc["vertsY"], 65);
  EXPECT_EQ(doc["heightScale"].get<double>(), static_cast<double>(map.heightScale));
  EXPECT_EQ(parseHex(doc["heightScaleBits"]), std::bit_cast<uint32_t>(map.heightScale));
  EXPECT_EQ(parseHex(doc["headerWord1"]), map.headerWord1);
  EXPECT_EQ(parseHex(doc["headerWord2"]), map.headerWord2);
  EXPECT_EQ(parseHex(doc["headerWord3"]), map.headerWord3);

  ASSERT_EQ(doc["headerRecords"].size(), map.headerRecords.size());
  ASSERT_FALSE(map.headerRecords.empty());
  for (size_t i = 0; i < map.headerRecords.size(); ++i) {
    const json& r = doc["headerRecords"][i];
    EXPECT_EQ(r["id"], map.headerRecords[i].recordId);
    // The size is asserted before the loop because indexing a const json array past its end is
    // undefined, not a failed check.
    ASSERT_EQ(r["values"].size(), 10u);
    // The values are narrowed back to float before comparing, so the text has to carry enough
    // digits to restore the same float, not the same double.
    for (int k = 0; k < 10; ++k)
      EXPECT_EQ(static_cast<float>(r["values"][k].get<double>()), map.headerRecords[i].recordValues[k]);
  }
  ASSERT_EQ(doc["headerValues"].size(), map.headerValues.size());
  for (size_t i = 0; i < map.headerValues.size(); ++i)
    EXPECT_EQ(parseHex(doc["headerValues"][i]), map.headerValues[i]);
  ASSERT_EQ(doc["tileCodes"].size(), map.tileCodes.size());
  for (size_t i = 0; i < map.tileCodes.size(); ++i) {
    EXPECT_EQ(doc["tileCodes"][i]["index"], i);
    EXPECT_EQ(parseHex(doc["tileCodes"][i]["code"]), map.tileCodes[i]);
  }

  const json& g = doc["ground"];
  const GroundSummary& gs = summary.ground;
  EXPECT_EQ(g["vertexCount"], 97u * 65u);
  EXPECT_EQ(g["lowestHeight"], gs.lowestHeight);
  EXPECT_EQ(g["highestHeight"], gs.highestHeight);
  // The mean comes from the integer sum and the 6305 vertices in one division; the world mean
  // below is made from this unrounded mean.
  const double mean = static_cast<double>(gs.heightSum) / (97.0 * 65.0);
  EXPECT_EQ(g["meanHeight"].get<double>(), mean);
  EXPECT_EQ(g["lowestWorldHeight"].get<double>(), world(gs.lowestHeight, map.heightScale));
  EXPECT_EQ(g["highestWorldHeight"].get<double>(), world(gs.highestHeight, map.heightScale));
  EXPECT_EQ(g["meanWorldHeight"].get<double>(), world(mean, map.heightScale));

  const json& w = doc["water"];
  uint64_t wet = 0;
  // Counted from the sectors themselves, not from the summary. Comparing with zero adds one per
  // wet sector whatever value its flag holds.
  for (uint64_t b = 0; b < sectorCount(map); ++b) wet += map.sectors[b].waterFlag != 0;
  EXPECT_EQ(w["sectorsWithWater"], wet);
  ASSERT_EQ(w["ids"].size(), summary.waterIds.size());
  ASSERT_FALSE(summary.waterIds.empty()) << "the README's tour exports a lake of the example";
  for (size_t i = 0; i < summary.waterIds.size(); ++i) {
    const WaterIdSummary& s = summary.waterIds[i];
    const json& e = w["ids"][i];
    EXPECT_EQ(e["id"], s.id);
    EXPECT_EQ(e["tileCount"], s.tileCount);
    EXPECT_EQ(e["sectorCount"], s.sectorCount);
    EXPECT_EQ(e["minX"], s.minX);
    EXPECT_EQ(e["minY"], s.minY);
    EXPECT_EQ(e["maxX"], s.maxX);
    EXPECT_EQ(e["maxY"], s.maxY);
    EXPECT_EQ(e["lowestHeight"], s.lowestHeight);
    EXPECT_EQ(e["highestHeight"], s.highestHeight);
    EXPECT_EQ(e["lowestWorldHeight"].get<double>(), world(s.lowestHeight, map.heightScale));
    EXPECT_EQ(e["highestWorldHeight"].get<double>(), world(s.highestHeight, map.heightScale));
  }
}

TEST(InfoDocumentTest, WaterTileIsWhatImportWaterStores) {
  TerrainMap map;
  std::string err;
  ASSERT_TRUE(sizeMap(map, 1, 1).ok());
  // The codes differ in their upper bits; 0x00004000 has only bit 14 set, the first bit that does
  // not fit in a 14-bit tile.
  map.tileCodes = {0xC0001234u, 0xFFFFFFFFu, 0u, 0x00004000u};
  map.tileCodeCount = static_cast<uint32_t>(map.tileCodes.size());
  resetSectorWater(map, 0);
  TempDir dir;
  RgbImage image;
  resizeImage(image, 2, 2);
  image.row(0)[0] = 200;  // one pure-blue pixel, whose tile is tile 0
  ASSERT_EQ(writeBmp(image, dir.file("w.bmp"), &err), 0) << err;
  // The document is made once, before any import, so its waterTile values cannot come from the
  // sector water that the loop then changes.
  json doc = documentOf(map, "m.mp");
  ASSERT_EQ(doc["tileCodes"].size(), map.tileCodes.size());
  for (size_t i = 0; i < map.tileCodes.size(); ++i) {
    ASSERT_EQ(importWater(map, dir.file("w.bmp"), 1, static_cast<int32_t>(i), &err), 0) << err;
    const json& code = doc["tileCodes"][i];
    const uint16_t stored = map.sectors[0].waterTiles[0];  // packed: read by value
    EXPECT_EQ(parseHex(code["waterTile"]), stored) << i;
    // Six characters are "0x" and four digits, so leading zeros are kept.
    EXPECT_EQ(code["waterTile"].get<std::string>().size(), 6u) << "14 bits in four hex digits";
  }
}

TEST(InfoDocumentTest, WordsThatAreNoNumberShowTheirBits) {
  TerrainMap map;
  std::string err;
  ASSERT_TRUE(sizeMap(map, 1, 1).ok());
  map.heightScale = std::bit_cast<float>(0x7FC00001u);  // a quiet NaN with payload
  const float inf = std::numeric_limits<float>::infinity();
  // One record mixes plain numbers with a NaN, both infinities and a negative zero, to show which
  // values stay numbers and which become hex strings.
  HeaderRecord record{0xFFFFFFFFu, {1.5f, std::bit_cast<float>(0xFFC00000u), inf, -inf, -0.0f, 0, 0, 0, 0, 3.25f}};
  map.headerRecords = {record};
  map.recordCount = 1;
  json doc = documentOf(map, "m.mp");
  // JSON has no NaN, so the scale is null and its bits stand under a key of their own; record
  // values instead put the hex string in the number's place.
  EXPECT_TRUE(doc["heightScale"].is_null());
  EXPECT_EQ(doc["heightScaleBits"], "0x7FC00001");
  const json& r = doc["headerRecords"][0];
  EXPECT_EQ(r["id"], 0xFFFFFFFFu);
  EXPECT_EQ(r["values"][0], 1.5);
  EXPECT_EQ(r["values"][1], "0xFFC00000");
  EXPECT_EQ(r["values"][2], "0x7F800000");
  EXPECT_EQ(r["values"][3], "0xFF800000");
  EXPECT_TRUE(r["values"][4].is_number());
  // Negative zero equals zero in a comparison, so only the sign bit shows that it survived.
  EXPECT_TRUE(std::signbit(r["values"][4].get<double>()));
  EXPECT_EQ(r["values"][9], 3.25);
  // Heights are still known; their world heights are not.
  EXPECT_EQ(doc["ground"]["vertexCount"], 33u * 33u);
  EXPECT_EQ(doc["ground"]["highestHeight"], 0);
  EXPECT_TRUE(doc["ground"]["highestWorldHeight"].is_null());
  EXPECT_TRUE(doc["ground"]["meanWorldHeight"].is_null());
}

TEST(InfoDocumentTest, AMapWithoutSectorsHasNoHeightsAndNoWater) {
  TerrainMap map;
  std::string err;
  ASSERT_TRUE(sizeMap(map, 0, 2).ok());
  map.heightScale = 1;
  json doc = documentOf(map, "empty.mp");
  EXPECT_EQ(doc["sectorsX"], 0);
  // With no sectors across, the vertex formula still gives 0 * 32 + 1 = 1, yet vertexCount below
  // is 0, not 1 * 65: no sector holds a vertex.
  EXPECT_EQ(doc["vertsX"], 1);
  EXPECT_EQ(doc["vertsY"], 65);
  EXPECT_EQ(doc["headerRecords"], json::array());
  EXPECT_EQ(doc["tileCodes"], json::array());
  EXPECT_EQ(doc["ground"]["vertexCount"], 0);
  for (const char* key : {"lowestHeight", "highestHeight", "meanHeight", "lowestWorldHeight", "highestWorldHeight",
                          "meanWorldHeight"})
    EXPECT_TRUE(doc["ground"][key].is_null()) << key;
  EXPECT_EQ(doc["water"]["sectorsWithWater"], 0);
  EXPECT_EQ(doc["water"]["ids"], json::array());
}

TEST(InfoDocumentTest, PathBytesThatAreNotUtf8BecomeReplacementCharacters) {
  TerrainMap map;
  // The bytes ff and fe can never occur in UTF-8 and become one replacement each. The pair c3 a9
  // is valid and stays, while e9 opens a longer sequence that the dot breaks off, giving one more.
  json doc = documentOf(map, "maps/\xff\xfe\xc3\xa9t\xe9.x.mp");
  EXPECT_EQ(doc["headerPath"], "maps/\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9t\xef\xbf\xbd.x.mp");
  // The base name drops the directory and only the last extension, so ".x" remains.
  EXPECT_EQ(doc["baseName"], "\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9t\xef\xbf\xbd.x");
}

TEST(InfoDocumentTest, WritesThroughTheSafeWriter) {
  TerrainMap map;
  std::string err;
  ASSERT_TRUE(sizeMap(map, 1, 1).ok());
  TempDir dir;
  ASSERT_TRUE(writeInfo(map, "m.mp", dir.file("i.json")).ok());
  std::vector<uint8_t> bytes = readBytes(dir.file("i.json"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), infoDocument(map, "m.mp", summarizeMap(map)));

  // A target that cannot be written is a failure with a reason.
  ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0700), 0);
  // One name is an existing directory, the other lies in a directory that does not exist.
  for (const char* name : {"d", "none/i.json"}) {
    const Status written = writeInfo(map, "m.mp", dir.file(name));
    EXPECT_FALSE(written.ok()) << name;
    EXPECT_FALSE(written.reason().empty()) << name;
  }

  // A pipe is written in place.
  ASSERT_EQ(::mkfifo(dir.file("p").c_str(), 0600), 0);
  std::string piped;
  // Opening a FIFO for writing waits for a reader, so the reader needs a thread of its own,
  // started before writeInfo. It reads until the writer closes; piped may be looked at only after
  // the join.
  std::thread reader([&] {
    std::ifstream in(dir.file("p"), std::ios::binary);
    piped.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  EXPECT_TRUE(writeInfo(map, "m.mp", dir.file("p")).ok());
  reader.join();
  EXPECT_EQ(piped, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

namespace {

// The world units are told once a setting gave them, and only then: a
// document without them is the one before they existed.
TEST(InfoDocumentTest, WorldUnitsAreToldOnlyWhenGiven) {
  TerrainMap map;
  std::string err;
  ASSERT_EQ(loadMap(map, std::string(SECTORMAP_SOURCE_DIR) + "/examples/world.mp", &err), 0) << err;
  const MapSummary summary = summarizeMap(map);
  const json plain = json::parse(infoDocument(map, "m.mp", summary));
  EXPECT_FALSE(plain.contains("spacing"));
  EXPECT_FALSE(plain.contains("heightBase"));
  struct Case {
    InfoUnits units;
    json spacing, base;
  } cases[] = {{{30, false, -50}, 30.0, -50.0}, {{1, true, 0}, nullptr, 0.0}};
  for (const Case& c : cases) {
    json doc = json::parse(infoDocument(map, "m.mp", summary, &c.units));
    EXPECT_EQ(doc["spacing"], c.spacing);
    EXPECT_EQ(doc["heightBase"], c.base);
    // With the two unit keys taken out, the rest must equal the plain document, which shows that
    // units add keys and change nothing else.
    doc.erase("spacing");
    doc.erase("heightBase");
    EXPECT_EQ(doc, plain);
  }
}

}  // namespace
