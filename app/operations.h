#ifndef SECTORMAP_APP_OPERATIONS_H_
#define SECTORMAP_APP_OPERATIONS_H_

// What each switch does to the map, and how its failures and warnings are
// reported.

#include <ostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "map/terrain_map.h"
#include "terrain/import_settings.h"

/// What became of one switch.
enum class SwitchOutcome {
  kDone,     ///< performed; it may have reported warnings
  kFailed,   ///< failed and said why; the scan goes on
  kEndScan,  ///< failed, and the scan must end here (a water id out of range for "/ew")
};

/// Performs one switch with its arguments on the map loaded from
/// `mapPath`, and reports on `err` a failure as "sectormap: <what>: <why>"
/// and a warning as "sectormap: warning: <what>: <why>". With `withheld`, a
/// failure while a termination signal is pending is not reported but left
/// there, for the one line that ends the run. `settings` are those of the
/// run ("/region", "/resample" change them; the imports and exports use
/// them); without it a switch sees the defaults and a setting is lost.
SwitchOutcome performSwitch(TerrainMap& map, const std::string& mapPath, const SwitchInfo& info,
                            const std::vector<std::string>& args, const std::string& what, std::ostream& err,
                            std::string* withheld = nullptr, ImportSettings* settings = nullptr);

#endif  // SECTORMAP_APP_OPERATIONS_H_
