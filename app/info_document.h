#ifndef SECTORMAP_APP_INFO_DOCUMENT_H_
#define SECTORMAP_APP_INFO_DOCUMENT_H_

// The JSON document that "/info" writes about a map.

#include <string>

#include "map/terrain_map.h"
#include "platform/failure.h"
#include "platform/warnings.h"
#include "terrain/map_summary.h"

/// The value of the document's "format" key; a reader checks it, and later
/// versions add keys without changing it.
constexpr const char* kInfoFormat = "sectormap-info/1";

/// The JSON document of "/info" for `map`, loaded from `headerPath`, with
/// `summary` gathered from it: UTF-8 (bytes of the path that are not UTF-8
/// become U+FFFD), indented, ending with a newline. The keys are described
/// in the manual page.
///
/// The world units in force, for "/info": written as the keys "spacing"
/// (null while "/spacing auto" waits for its GeoTIFF) and "heightBase" only
/// when "/spacing" or "/heightbase" was given before it.
struct InfoUnits {
  double spacing = 1.0;
  bool spacingAuto = false;
  double heightBase = 0.0;
};
std::string infoDocument(const TerrainMap& map, const std::string& headerPath, const MapSummary& summary,
                         const InfoUnits* units = nullptr);

/// Surveys `map` and writes its document to `path` through the safe writer
/// (a pipe or a terminal is written in place). Fails when the file cannot
/// be written or its name ends in another extension than .json; an old file
/// is then intact. What is worth telling on success (a link replaced) goes
/// to `warnings` when given.
/// `named`, when given, is the name whose extension is checked instead of
/// the path's (a format the user named).
Status writeInfo(const TerrainMap& map, const std::string& headerPath, const std::string& path,
                 Warnings* warnings = nullptr, const InfoUnits* units = nullptr, const std::string& named = "");

#endif  // SECTORMAP_APP_INFO_DOCUMENT_H_
