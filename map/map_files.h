#ifndef SECTORMAP_MAP_MAP_FILES_H_
#define SECTORMAP_MAP_MAP_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "map/terrain_map.h"

/// First word of every header file.
constexpr uint32_t mapMagic = 0xCE4AF672u;
/// First word of every sector file.
constexpr uint32_t sectorMagic = 0xCF4BF774u;
/// Bytes of the fixed part of a header file.
constexpr uint64_t kHeaderFixedBytes = 38;
/// Bytes of one header record in a header file.
constexpr uint64_t kHeaderRecordBytes = 44;
/// Bytes of a sector file without water, and with water.
constexpr uint64_t kDrySectorFileBytes = 9229;
constexpr uint64_t kWetSectorFileBytes = 18965;

/// The prefix of a map's sector file names: the file-name part of the header
/// path without its last extension.
std::string baseName(const std::string& headerPath);

/// "%s%03d%03d.sec": base name, sector column, sector row.
std::string sectorFileName(const std::string& base, uint32_t sx, uint32_t sy);

/// The directory a save into `path` writes to: the whole path when it holds
/// no '/', else what precedes its last '/' ("/" for the root), and the
/// working directory (".") for an empty path.
std::string saveDirectoryOf(const std::string& path);

/// Loads the map whose header file is `path` and whose sector files lie
/// beside it. Returns 0, or with a reason in `err`: 1 the header file cannot
/// be opened, 2 its directory cannot be entered, 3 the header is refused (bad
/// magic, too short for its counts, too large), 4 a sector file cannot be
/// opened, 5 a sector file is refused (bad magic, too short). After a failure
/// the map holds nothing that may be used.
int loadMap(TerrainMap& map, const std::string& path, std::string* err);

/// Writes the header file "<name>.mp" and every sector file into the
/// directory of `path`, all or nothing: the files are staged and replace
/// existing ones only once all are complete. Every non-zero waterFlag becomes
/// 3. Returns 0, or with a reason in `err`: 1 the directory does not exist,
/// 2 the header file cannot be written, 3 a sector file cannot be written.
/// `warning`, when not null, is emptied, and after a success may hold a note
/// on where the files went (a note is no failure).
int saveMap(TerrainMap& map, const std::string& path, const std::string& name, std::string* err,
            std::string* warning = nullptr);

/// Appends the bytes of the header file of `map` to `out`. Returns 0.
int writeMapFile(std::vector<uint8_t>* out, const TerrainMap& map);

/// Writes the bytes of one sector file into `out` (room for 18965 bytes);
/// the water parts only when waterFlag is not 0. Returns the byte count.
uint64_t writeSectorFile(uint8_t* out, const SectorBlock& block);

/// Writes the 1089 cells of one layer (8712 bytes) into `out`. Returns 0.
int writeVertexLayer(uint8_t* out, const TerrainVertex* layer);

#endif  // SECTORMAP_MAP_MAP_FILES_H_
