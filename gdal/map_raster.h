#ifndef SECTORMAP_GDAL_MAP_RASTER_H_
#define SECTORMAP_GDAL_MAP_RASTER_H_

// A map as a raster, read block by block a sector at a time: what the GDAL
// driver hands to GIS programs, kept apart from GDAL so that the tests and
// the fuzz targets drive it alone.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "map/map_files.h"

/// The bands of the vertex raster, one pixel per vertex, in band order.
enum class VertexBand {
  kWorldHeight = 1,   ///< Float32: height x heightScale / 65536 x spacing, as "/elw" writes it
  kHeight16 = 2,      ///< UInt16: the stored height, as "/el16" writes it
  kWaterSurface = 3,  ///< Float32: the water vertex's world height where "/ew" draws water, else no data
};
constexpr int kVertexBands = 3;
/// Vertex pixels along a side of a block: one sector's own vertices.
constexpr int32_t kVertexBlock = kSectorCells;
/// The no-data value of the water surface band (a quiet NaN).
float waterSurfaceNoData();

/// Water id pixels along a side of a block of the tile raster: one sector.
constexpr int32_t kTileBlock = kSectorTiles;
/// The water id of a tile without water, and the no-data value of the tile raster.
constexpr uint16_t kNoWaterId = 65535;

/// An open map and the sectors last read, shared by its bands.
struct MapRaster {
  MapSectorSource source;
  double spacing = 1;  ///< the grid spacing in world units: pixel size and height unit
  std::vector<float> worldOf;  ///< the world height of each 16-bit height under heightScale and spacing

  // Sectors read, the most recently used first; at most `capacity`.
  std::mutex mutex;
  std::list<std::pair<uint64_t, std::unique_ptr<SectorBlock>>> recent;
  std::unordered_map<uint64_t, decltype(recent)::iterator> cached;
  uint64_t capacity = 0;
  std::vector<std::unique_ptr<SectorBlock>> spare;  ///< blocks let go, to be read into again
  uint64_t sectorFilesRead = 0;  ///< sector files read since the map was opened
};

/// True when `spacing` can be a grid spacing: a finite number above 0.
bool isGridSpacing(double spacing);

/// Opens the map of header file `path` with `spacing` into `raster`: loadMap's
/// checks and statuses for the header (openMapSectors), no sector read yet.
int openMapRaster(MapRaster& raster, const std::string& path, double spacing, std::string* err,
                  Warnings* warnings = nullptr);

/// The vertex raster's size (vertsX x vertsY) and the tile raster's (16
/// tiles a sector each way).
uint32_t vertexColumns(const MapRaster& raster);
uint32_t vertexRows(const MapRaster& raster);
uint32_t tileColumns(const MapRaster& raster);
uint32_t tileRows(const MapRaster& raster);

/// The sector files vertex block (bx, by) needs, as block indices: the
/// sectors whose own vertices it holds (the first vertex of a sector after
/// the first belongs to the sector before it) and those of the tiles that
/// tell its water. None for a map without sectors.
std::vector<uint64_t> sectorsOfVertexBlock(const MapRaster& raster, uint32_t bx, uint32_t by);

/// Reads the sector files of `indices` that are not at hand, all together
/// (in parallel); at most the capacity are kept. Returns readMapSectors's
/// status with the reason in `err`; a map that changed or a save pending
/// is refused with the tool's reasons.
int readSectors(MapRaster& raster, const std::vector<uint64_t>& indices, std::string* err,
                Warnings* warnings = nullptr);

/// Fills `out` with the 32 x 32 pixels of vertex block (bx, by) of `band`,
/// rows of 32, as floats (world height, water surface) or 16-bit heights;
/// pixels outside the raster are 0. Reads the sectors it needs that are
/// not at hand. Returns 0 or readSectors's status.
int readVertexBlock(MapRaster& raster, VertexBand band, uint32_t bx, uint32_t by, void* out, std::string* err,
                    Warnings* warnings = nullptr);

/// Fills `out` with the 16 x 16 water ids of sector (sx, sy), rows of 16:
/// the id "/ew" shows for the tile (0 to 32767), kNoWaterId for none.
int readTileBlock(MapRaster& raster, uint32_t sx, uint32_t sy, uint16_t* out, std::string* err,
                  Warnings* warnings = nullptr);

/// What the header tells, as metadata items (name, value) in a fixed order:
/// the "/info" keys a header holds, and the spacing.
std::vector<std::pair<std::string, std::string>> headerItems(const MapRaster& raster);

/// The summary keys of "/info" (ground heights, water sectors and ids), as
/// metadata items: the whole map is loaded for them with loadMap, as the
/// tool would. Returns 0 or loadMap's status with the reason in `err`.
int summaryItems(const MapRaster& raster, std::vector<std::pair<std::string, std::string>>* items,
                 std::string* err, Warnings* warnings = nullptr);

#endif  // SECTORMAP_GDAL_MAP_RASTER_H_
