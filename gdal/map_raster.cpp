/*
 * Serves a map as 32 x 32-vertex blocks of heights or water surface and as per-sector blocks of
 * water ids, reading sector files only when a block needs them. A block read works out which
 * sectors it touches, has readSectorsLocked bring them into a shared least-recently-used cache,
 * then copies values out while still holding the raster's mutex. openMapRaster has to succeed
 * first, since it loads the header that gives the block arithmetic its sizes. The metadata
 * functions stand apart from the cache: one formats header fields, the other loads the whole map
 * and summarizes it.
 */
#include "gdal/map_raster.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "terrain/map_summary.h"
#include "terrain/water.h"
#include "terrain/world_heights.h"
#include "terrain/world_units.h"

namespace {

// Sectors kept at hand at least: a few rows of blocks of a wide map go
// through them without reading a file twice.
constexpr uint64_t kMinCachedSectors = 2048;

// Seventeen significant digits bring any finite double back exactly when parsed, so 0.1 comes out
// as 0.10000000000000001.
std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Nine significant digits are enough for a float to survive the trip through text; 0.1f gives
// 0.100000001.
std::string floatNumber(float v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

// Zero-padded to eight uppercase digits: 255 becomes 0x000000FF.
std::string bits(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, v);
  return text;
}

// The sector of block `index`, which readSectors has put at hand.
const SectorBlock& sectorAt(const MapRaster& raster, uint64_t index) { return *raster.cached.at(index)->second; }

// readSectors under the raster's lock.
int readSectorsLocked(MapRaster& raster, const std::vector<uint64_t>& indices, std::string* err,
                      Warnings* warnings) {
  std::vector<uint64_t> missing;
  for (uint64_t index : indices) {
    auto found = raster.cached.find(index);
    if (found != raster.cached.end()) {
      // Moving the list node to the front leaves its iterator valid, so the entry in cached needs
      // no update.
      raster.recent.splice(raster.recent.begin(), raster.recent, found->second);
    } else if (std::find(missing.begin(), missing.end(), index) == missing.end()) {
      // An index asked for twice is listed once; otherwise it would be read twice and leave two
      // list nodes for one key.
      missing.push_back(index);
    }
  }
  if (!missing.empty()) {
    // Into blocks let go before where there are, so that a long read
    // reuses the same memory.
    std::vector<std::unique_ptr<SectorBlock>> blocks(missing.size());
    std::vector<SectorBlock*> into(missing.size());
    for (size_t i = 0; i < missing.size(); ++i) {
      if (!raster.spare.empty()) {
        blocks[i] = std::move(raster.spare.back());
        raster.spare.pop_back();
      } else {
        blocks[i] = std::make_unique<SectorBlock>();
      }
      into[i] = blocks[i].get();
    }
    const int code = readMapSectors(raster.source, missing.data(), missing.size(), into.data(), err, warnings);
    if (code != 0) {
      // On failure the new blocks go to the spares and none enters the cache, so a sector that was
      // not read is not later taken for a cached one.
      for (auto& block : blocks) raster.spare.push_back(std::move(block));
      return code;
    }
    raster.sectorFilesRead += missing.size();
    for (size_t i = 0; i < missing.size(); ++i) {
      raster.recent.emplace_front(missing[i], std::move(blocks[i]));
      // The key is stored with the iterator of the node just put in front, which is what later
      // lookups and splices rely on.
      raster.cached[missing[i]] = raster.recent.begin();
    }
  }
  // What this call needs stays, however many that is.
  const uint64_t keep = std::max<uint64_t>(raster.capacity, indices.size());
  // Hits and new sectors were all moved to the front, so eviction from the back cannot reach one
  // this call needs. The key is erased first because it is read from the node about to be popped.
  while (raster.recent.size() > keep) {
    raster.cached.erase(raster.recent.back().first);
    raster.spare.push_back(std::move(raster.recent.back().second));
    raster.recent.pop_back();
  }
  return 0;
}

}  // namespace

// NaN compares unequal even to itself, so callers have to test for it with isnan.
float waterSurfaceNoData() { return std::numeric_limits<float>::quiet_NaN(); }

// NaN fails the finite test; zero, negative and infinite spacings are refused too.
bool isGridSpacing(double spacing) { return std::isfinite(spacing) && spacing > 0; }

// Takes no lock, so no read may run on the same raster meanwhile. The spacing is stored unchecked,
// and the cache is emptied even when the open then fails.
int openMapRaster(MapRaster& raster, const std::string& path, double spacing, std::string* err,
                  Warnings* warnings) {
  raster.spacing = spacing;
  raster.recent.clear();
  raster.cached.clear();
  raster.spare.clear();
  raster.sectorFilesRead = 0;
  const int code = openMapSectors(raster.source, path, err, warnings);
  if (code != 0) return code;
  // Room for three rows of sectors and a few more: a map 16 sectors wide gets the minimum of 2048,
  // one 1000 wide gets 3008.
  raster.capacity = std::max<uint64_t>(kMinCachedSectors, 3 * uint64_t{raster.source.header.sectorsX} + 8);
  raster.worldOf.clear();
  return 0;
}

uint32_t vertexColumns(const MapRaster& raster) { return raster.source.header.vertsX; }
uint32_t vertexRows(const MapRaster& raster) { return raster.source.header.vertsY; }
uint32_t tileColumns(const MapRaster& raster) { return raster.source.header.sectorsX * kSectorTiles; }
uint32_t tileRows(const MapRaster& raster) { return raster.source.header.sectorsY * kSectorTiles; }

// Lists the sectors row by row as sy * sectorsX + sx. On a 3 x 2 map, block (1, 0) needs sectors 0
// and 1, while block (3, 2) at the far corner needs only sector 5.
std::vector<uint64_t> sectorsOfVertexBlock(const MapRaster& raster, uint32_t bx, uint32_t by) {
  const TerrainMap& map = raster.source.header;
  std::vector<uint64_t> sectors;
  // Without this return, count - 1 below would wrap around for a count of zero.
  if (sectorCount(map) == 0) return sectors;
  // Block b holds vertices 32b to 32b + 31: the first belongs to sector
  // b - 1, the others (and the tile of the first) to sector b; the last
  // block holds the last vertex alone, whose tile is clamped into the last
  // sector.
  auto span = [](uint32_t b, uint32_t count, uint32_t* first, uint32_t* last) {
    *first = b > 0 ? b - 1 : 0;
    *last = std::min(b, count - 1);
  };
  uint32_t x0, x1, y0, y1;
  span(bx, map.sectorsX, &x0, &x1);
  span(by, map.sectorsY, &y0, &y1);
  for (uint32_t sy = y0; sy <= y1; ++sy)
    for (uint32_t sx = x0; sx <= x1; ++sx) sectors.push_back(uint64_t{sy} * map.sectorsX + sx);
  return sectors;
}

// The mutex is released on return, so another thread's read may evict these sectors afterwards.
// The block readers therefore call readSectorsLocked under their own lock, which also avoids
// locking this mutex twice.
int readSectors(MapRaster& raster, const std::vector<uint64_t>& indices, std::string* err, Warnings* warnings) {
  std::lock_guard<std::mutex> hold(raster.mutex);
  return readSectorsLocked(raster, indices, err, warnings);
}

// The band decides the type behind out: uint16_t for kHeight16, float for the others. The buffer
// must hold a full kVertexBlock square even at the map's edge.
int readVertexBlock(MapRaster& raster, VertexBand band, uint32_t bx, uint32_t by, void* out, std::string* err,
                    Warnings* warnings) {
  const TerrainMap& map = raster.source.header;
  const bool floats = band != VertexBand::kHeight16;
  const size_t pixelBytes = floats ? sizeof(float) : sizeof(uint16_t);
  // Cells beyond the map's last row or column are not written later and keep this zero, as does
  // the whole block when a read fails.
  std::memset(out, 0, pixelBytes * kVertexBlock * kVertexBlock);
  std::lock_guard<std::mutex> hold(raster.mutex);
  const std::vector<uint64_t> needed = sectorsOfVertexBlock(raster, bx, by);
  if (const int code = readSectorsLocked(raster, needed, err, warnings); code != 0) return code;
  const uint64_t x0 = uint64_t{bx} * kVertexBlock, y0 = uint64_t{by} * kVertexBlock;
  // Clips the block to the grid: with 97 vertex columns, block 3 starts at 96 and ends at 97, one
  // column wide.
  const uint64_t x1 = std::min<uint64_t>(x0 + kVertexBlock, map.vertsX);
  const uint64_t y1 = std::min<uint64_t>(y0 + kVertexBlock, map.vertsY);
  const bool sectors = sectorCount(map) > 0;
  // N vertices in a row bound N - 1 tiles, so the last tile index is N - 2: 95 for 97 vertices.
  const auto lastTileX = static_cast<int32_t>(map.vertsX) - 2, lastTileY = static_cast<int32_t>(map.vertsY) - 2;
  auto* heights = static_cast<uint16_t*>(out);
  auto* values = static_cast<float*>(out);
  // The table is filled under the mutex, so two first reads cannot build it at once. It depends on
  // the spacing and height scale, which is why openMapRaster clears it.
  if (raster.worldOf.empty()) {
    // Each height's world height, by the one formula, once: at the first
    // read, so that an open costs what the header costs.
    raster.worldOf.resize(65536);
    ImportSettings units;
    units.spacing = raster.spacing;
    for (uint32_t h = 0; h < 65536; ++h) {
      raster.worldOf[h] = fileValueOf(static_cast<uint16_t>(h), map.heightScale, units);
    }
  }
  const float* world = raster.worldOf.data();
  auto scaled = [world](uint16_t height) { return world[height]; };
  if (!sectors) {
    // A map without sectors has vertices but no storage: height 0, dry.
    for (uint64_t y = y0; y < y1; ++y) {
      for (uint64_t x = x0; x < x1; ++x) {
        const uint64_t at = (y - y0) * kVertexBlock + (x - x0);
        // kHeight16 needs no branch here, as its zeros come from the memset.
        if (band == VertexBand::kWorldHeight) values[at] = scaled(0);
        if (band == VertexBand::kWaterSurface) values[at] = waterSurfaceNoData();
      }
    }
    return 0;
  }
  // The (at most) 2 x 2 sectors of the block, found once.
  const uint32_t sx0 = bx > 0 ? bx - 1 : 0, sy0 = by > 0 ? by - 1 : 0;
  const SectorBlock* near[2][2] = {};
  for (uint64_t index : needed) {
    const auto sx = static_cast<uint32_t>(index % map.sectorsX), sy = static_cast<uint32_t>(index / map.sectorsX);
    // These pointers hold for the rest of the call: the lock is kept, and the cache does not evict
    // what the call asked for.
    near[sy - sy0][sx - sx0] = &sectorAt(raster, index);
  }
  for (uint64_t y = y0; y < y1; ++y) {
    int64_t sy = 0, ly = 0;
    homeOf(static_cast<int64_t>(y), &sy, &ly);
    // The last vertex row has no tile row of its own and borrows the one before it.
    const uint64_t tileY = std::min<uint64_t>(y, static_cast<uint64_t>(lastTileY));
    for (uint64_t x = x0; x < x1; ++x) {
      const uint64_t at = (y - y0) * kVertexBlock + (x - x0);
      int64_t sx = 0, lx = 0;
      homeOf(static_cast<int64_t>(x), &sx, &lx);
      const SectorBlock& home = *near[sy - sy0][sx - sx0];
      const int64_t cell = ly * kSectorVerts + lx;
      if (band == VertexBand::kHeight16) {
        heights[at] = home.groundLayer[cell].height;
      } else if (band == VertexBand::kWorldHeight) {
        values[at] = scaled(home.groundLayer[cell].height);
      } else {
        const uint64_t tileX = std::min<uint64_t>(x, static_cast<uint64_t>(lastTileX));
        uint64_t block = 0;
        int32_t tile = 0;
        tileOf(map, static_cast<int32_t>(tileX), static_cast<int32_t>(tileY), &block, &tile);
        // The tile's sector can differ from the vertex's home: vertex 32 is stored in sector 0,
        // but the tile starting there lies in sector 1.
        const SectorBlock& tiles = *near[block / map.sectorsX - sy0][block % map.sectorsX - sx0];
        // The tile decides whether water shows; the surface height comes from the vertex's own
        // home sector.
        values[at] = shownWaterId(tiles, tile) < 0 ? waterSurfaceNoData() : scaled(home.waterLayer[cell].height);
      }
    }
  }
  return 0;
}

// Fills kTileWords ids from one sector and leaves out untouched when the read fails. sx must be
// below sectorsX, or the index would land in the next row of sectors.
int readTileBlock(MapRaster& raster, uint32_t sx, uint32_t sy, uint16_t* out, std::string* err,
                  Warnings* warnings) {
  const TerrainMap& map = raster.source.header;
  std::lock_guard<std::mutex> hold(raster.mutex);
  const uint64_t index = uint64_t{sy} * map.sectorsX + sx;
  if (const int code = readSectorsLocked(raster, {index}, err, warnings); code != 0) return code;
  const SectorBlock& block = sectorAt(raster, index);
  for (int32_t tile = 0; tile < kTileWords; ++tile) {
    const int32_t id = shownWaterId(block, tile);
    out[tile] = id < 0 ? kNoWaterId : static_cast<uint16_t>(id);
  }
  return 0;
}

// Uses only the header in memory, so no sector file is read. A height scale that is not finite
// shows as null, while heightScaleBits still gives its exact bits.
std::vector<std::pair<std::string, std::string>> headerItems(const MapRaster& raster) {
  const TerrainMap& map = raster.source.header;
  return {
      {"baseName", raster.source.base},
      {"sectorsX", std::to_string(map.sectorsX)},
      {"sectorsY", std::to_string(map.sectorsY)},
      {"vertsX", std::to_string(map.vertsX)},
      {"vertsY", std::to_string(map.vertsY)},
      {"heightScale", std::isfinite(map.heightScale) ? floatNumber(map.heightScale) : "null"},
      {"heightScaleBits", bits(std::bit_cast<uint32_t>(map.heightScale))},
      {"headerWord1", bits(map.headerWord1)},
      {"headerWord2", bits(map.headerWord2)},
      {"headerWord3", bits(map.headerWord3)},
      {"headerRecordCount", std::to_string(map.recordCount)},
      {"headerValueCount", std::to_string(map.valueCount)},
      {"tileCodeCount", std::to_string(map.tileCodeCount)},
      {"spacing", number(raster.spacing)},
  };
}

// Loads the map again from its path instead of going through the cache, so the cost grows with the
// whole map. The items are replaced only after that load succeeds.
int summaryItems(const MapRaster& raster, std::vector<std::pair<std::string, std::string>>* items,
                 std::string* err, Warnings* warnings) {
  TerrainMap map;
  if (const int code = loadMap(map, raster.source.path, err, warnings); code != 0) return code;
  const MapSummary summary = summarizeMap(map);
  const GroundSummary& g = summary.ground;
  auto world = [&](double height) {
    // Height 32768 at scale 3000 gives 1500. The raster's spacing plays no part here.
    const double v = height * static_cast<double>(map.heightScale) / 65536.0;
    return std::isfinite(v) ? number(v) : std::string("null");
  };
  items->clear();
  items->emplace_back("ground.vertexCount", std::to_string(g.vertexCount));
  // With no vertices the mean would divide by zero, so the height items are left out.
  if (g.vertexCount > 0) {
    const double mean = static_cast<double>(g.heightSum) / static_cast<double>(g.vertexCount);
    items->emplace_back("ground.lowestHeight", std::to_string(g.lowestHeight));
    items->emplace_back("ground.highestHeight", std::to_string(g.highestHeight));
    items->emplace_back("ground.meanHeight", number(mean));
    items->emplace_back("ground.lowestWorldHeight", world(g.lowestHeight));
    items->emplace_back("ground.highestWorldHeight", world(g.highestHeight));
    items->emplace_back("ground.meanWorldHeight", world(mean));
  }
  items->emplace_back("water.sectorsWithWater", std::to_string(summary.wetSectorCount));
  std::string ids;
  for (const WaterIdSummary& w : summary.waterIds) {
    if (!ids.empty()) ids.push_back(',');
    ids.append(std::to_string(w.id));
  }
  // Ids are joined by commas; a map without water ids still gets this item, with an empty value.
  items->emplace_back("water.ids", ids);
  for (const WaterIdSummary& w : summary.waterIds) {
    std::string key = "water.id";
    // Each id gets its own prefix, so id 7 yields water.id7.tileCount and water.id7.box.
    key.append(std::to_string(w.id)).push_back('.');
    std::string box;
    // The box is written as minX,minY,maxX,maxY.
    for (uint32_t v : {w.minX, w.minY, w.maxX, w.maxY}) {
      if (!box.empty()) box.push_back(',');
      box.append(std::to_string(v));
    }
    items->emplace_back(key + "tileCount", std::to_string(w.tileCount));
    items->emplace_back(key + "box", box);
  }
  return 0;
}
