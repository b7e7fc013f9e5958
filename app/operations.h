#ifndef SECTORMAP_APP_OPERATIONS_H_
#define SECTORMAP_APP_OPERATIONS_H_

// One switch performed on the map: its row's function called, and its
// failures, warnings and what it did reported.

#include <ostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "map/terrain_map.h"
#include "terrain/import_settings.h"

/// What became of one switch.
enum class SwitchOutcome {
  kDone,     ///< performed; it may have reported warnings
  kFailed,   ///< failed and said why (or was performed with an argument that is no integer); the scan goes on
  kEndScan,  ///< failed, and the scan must end here (a water id out of range for "/ew")
};

/// Reports each line of `text` as one warning on `err`:
/// "sectormap: warning: <what>: <line>".
void reportWarnings(std::ostream& err, const std::string& what, const std::string& text);

/// Performs one switch (its row's function) with its arguments on the map
/// loaded from `mapPath`, and reports on `err` a failure as "sectormap: <what>: <why>"
/// and each warning as "sectormap: warning: <what>: <why>"; under
/// "/verbose" a switch that was performed tells what it did as
/// "sectormap: <what>: <done>". A path argument "-" is standard input for a
/// file that is read, and standard output for one that is written (only
/// under "/quiet": without it the echo is there). With `withheld`, a failure
/// while a termination signal is pending is not reported but left there,
/// for the one line that ends the run.
SwitchOutcome performSwitch(TerrainMap& map, const std::string& mapPath, const SwitchInfo& info,
                            const std::vector<std::string>& args, const std::string& what, std::ostream& err,
                            std::string* withheld = nullptr, const RunSettings& settings = {},
                            ImportSettings* imports = nullptr);

#endif  // SECTORMAP_APP_OPERATIONS_H_
