#ifndef SECTORMAP_MAP_MAP_FILES_H_
#define SECTORMAP_MAP_MAP_FILES_H_

// The map's files: the header file NAME.mp and one sector file per sector,
// loaded into a TerrainMap and saved from it, all or nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "map/terrain_map.h"
#include "platform/commit/file_set_commit.h"
#include "platform/warnings.h"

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

/// "%s%03d%03d.sec": base name, sector column, sector row. The rule is the
/// one a save's journal stands for (platform/commit/map_file_names.h).
std::string sectorFileName(const std::string& base, uint32_t sx, uint32_t sy);

/// The directory a save into `path` writes to: the whole path when it holds
/// no '/', else what precedes its last '/' ("/" for the root), and the
/// working directory (".") for an empty path.
std::string saveDirectoryOf(const std::string& path);

/// Loads the map whose header file is `path` and whose sector files lie
/// beside it. Returns 0, or with a reason in `err`: 1 the header file cannot
/// be opened, 2 its directory cannot be entered, 3 the header is refused (bad
/// magic, too short for its counts, too large), 4 a sector file cannot be
/// opened (missing, not a regular file), 5 a sector file is refused (bad
/// magic, too short), 6 a termination signal stopped the reading of the
/// sector files, 7 a save of this map into its directory is unfinished and
/// cannot be finished by this run (another user's journal names it, or the
/// directory cannot be locked and holds a journal): the files may be a mix.
/// After a failure the map holds nothing that may be used. The map's
/// directory is locked shared while it is read (a wait for the lock is told
/// as it begins); an interrupted save of this user's found there is finished
/// (or undone) first, and said so in `warnings`, as is a journal left alone.
int loadMap(TerrainMap& map, const std::string& path, std::string* err, Warnings* warnings = nullptr);

/// For tests: `hook` (null removes it) runs in loadMap after the sector
/// files are read, before it checks that no save of the map ran meanwhile.
void setSectorsReadHookForTests(void (*hook)());

/// The file a header path named when it was read: what tells a header
/// replaced since (a save puts a new file in place) from the one read.
struct HeaderIdentity {
  bool known = false;
  uint64_t device = 0, inode = 0;
  int64_t size = 0, modifiedNs = 0, changedNs = 0;
  bool operator==(const HeaderIdentity&) const = default;
};

/// A map opened to be read a sector at a time (what a reader of parts of a
/// large map needs): its header and tables, loaded and checked as loadMap
/// loads them, without sector storage; vertsX and vertsY are set.
struct MapSectorSource {
  TerrainMap header;
  std::string path;        ///< the header path as given
  std::string directory;   ///< the directory of its sector files
  std::string base;        ///< their base name
  HeaderIdentity identity;  ///< the header file read
};

/// Opens the map whose header file is `path` into `source` as loadMap
/// begins a load: the same locking, recovery, refusals and statuses (1, 2,
/// 3 or 7 with the reason in `err`, `warnings` as loadMap's). No sector file
/// is read and the directory is not held locked after the call.
int openMapSectors(MapSectorSource& source, const std::string& path, std::string* err,
                   Warnings* warnings = nullptr);

/// Reads the sector files of blocks `indices` (block index = sector row x
/// sectorsX + column, each below sectorCount) of the map of `source` into
/// `*blocks[0]`, `*blocks[1]`, ..., each as loadMap reads it, in parallel, under the directory's
/// shared lock as loadMap holds it. Returns 0, or with a reason in `err`
/// loadMap's status: 4 or 5 for the first failing file of the list, 7 for
/// an unfinished save pending there, 2 the directory cannot be entered, 6
/// a termination signal, and 8 when the header file is no longer the one
/// opened (a save replaced the map): its sector files are not read.
/// `warnings` as loadMap's.
int readMapSectors(const MapSectorSource& source, const uint64_t* indices, uint64_t count,
                   SectorBlock* const* blocks, std::string* err, Warnings* warnings = nullptr);

/// Writes the header file "<name>.mp" and every sector file into the
/// directory of `path`, all or nothing, through one FileSetCommit: checked,
/// staged and synced before the commit point, put in place after it, so that
/// a failure, a signal or a crash leaves the old map or the new one. Every
/// non-zero waterFlag becomes 3. Returns 0, or with a reason in `err`: 1 the
/// directory cannot be used (missing, not writable, not lockable, another
/// user's unfinished save pending there), 2 the
/// header file cannot be written (also an empty name or one with '/'), 3 a
/// sector file cannot be written or the set cannot be committed. A failure
/// after the commit point is finished by the next load or save there.
/// `warnings`, when given, gets what is worth telling though no failure:
/// where the files went, a link replaced, a recovery. A
/// wait for another run's lock is told as it begins (warnNow).
int saveMap(TerrainMap& map, const std::string& path, const std::string& name, std::string* err,
            Warnings* warnings = nullptr);

/// How a save stages and syncs its files: what saveMap uses, and what the
/// benchmarks compare it with.
struct SaveStrategy {
  FileSetCommit::Durability durability = FileSetCommit::Durability::kSyncOwnData;
  uint32_t slots = 8;        ///< staging subdirectories, so that staging threads do not queue on one
  /// A new map's sector files made under their final names: no renames but the header's.
  FileSetCommit::Placement placement = FileSetCommit::Placement::kNewInPlace;
  unsigned threads = 8;      ///< at most this many staging threads (and no more than the cores)
};

/// What saveMap uses.
SaveStrategy defaultSaveStrategy();

/// saveMap with `strategy`, its failure as a status: what "/save" performs.
Status saveMapWith(TerrainMap& map, const std::string& path, const std::string& name,
                   const SaveStrategy& strategy = defaultSaveStrategy(), Warnings* warnings = nullptr);

/// Appends the bytes of the header file of `map` to `out`. Returns 0.
int writeMapFile(std::vector<uint8_t>* out, const TerrainMap& map);

/// Writes the bytes of one sector file into `out` (room for 18965 bytes);
/// the water parts only when waterFlag is not 0. Returns the byte count.
uint64_t writeSectorFile(uint8_t* out, const SectorBlock& block);

/// Writes the 1089 cells of one layer (8712 bytes) into `out`. Returns 0.
int writeVertexLayer(uint8_t* out, const TerrainVertex* layer);

#endif  // SECTORMAP_MAP_MAP_FILES_H_
