#ifndef SECTORMAP_APP_OPERATIONS_H_
#define SECTORMAP_APP_OPERATIONS_H_

#include <ostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "map/terrain_map.h"

/// Performs one switch with its arguments on the map and reports a failure
/// on `err` as "sectormap: <what>: <why>". Returns false when the scan must
/// end here (a water id out of range for "/ew").
bool performSwitch(TerrainMap& map, const SwitchInfo& info, const std::vector<std::string>& args,
                   const std::string& what, std::ostream& err);

#endif  // SECTORMAP_APP_OPERATIONS_H_
