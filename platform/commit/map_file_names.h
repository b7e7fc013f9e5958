#ifndef SECTORMAP_PLATFORM_COMMIT_MAP_FILE_NAMES_H_
#define SECTORMAP_PLATFORM_COMMIT_MAP_FILE_NAMES_H_

// The names of a map's files. They live in the commit room, below the map,
// because they are part of what a journal means: a journal records a map's
// base name and sector counts, not its file names, and recovery, which runs
// before any map is loaded and settles journals of earlier versions too,
// must derive from them the very names the save wrote. One rule, here; the
// map's own sectorFileName() is this one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/failure.h"

/// The files of one map: the sector files BASE%03u%03u.sec in index order
/// (column fastest), then the header BASE.mp, which therefore comes last.
struct MapFileNames {
  std::string base;
  uint32_t sectorsX = 0;
  uint32_t sectorsY = 0;

  /// Sector files and the header.
  uint64_t count() const { return uint64_t{sectorsX} * sectorsY + 1; }
  /// The name of file `index` (< count()).
  std::string name(uint64_t index) const;
  /// BASE.mp.
  std::string header() const { return base + ".mp"; }
};

/// "BASE%03u%03u.sec": the name of the sector file of column `sx`, row `sy`.
std::string sectorFileNameOf(const std::string& base, uint32_t sx, uint32_t sy);

/// Success when `name` may name a file in a directory: not empty, no '/',
/// not "." or "..", at most `nameMax` bytes. Otherwise refused with the
/// reason.
Status isPlainFileName(std::string_view name, size_t nameMax);

/// Success when every name of `names` is a plain file name within `nameMax`
/// bytes (checked on the longest ones). Otherwise refused with the reason.
Status namesFit(const MapFileNames& names, size_t nameMax);

#endif  // SECTORMAP_PLATFORM_COMMIT_MAP_FILE_NAMES_H_
