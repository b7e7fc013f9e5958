#ifndef SECTORMAP_APP_OPERATIONS_H_
#define SECTORMAP_APP_OPERATIONS_H_

// One switch performed on the map: its row's function called, and its
// failures, warnings and what it did reported.

#include <ostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "map/terrain_map.h"
#include "platform/warnings.h"
#include "terrain/import_settings.h"

/// What became of one switch.
enum class SwitchOutcome {
  kDone,     ///< performed; it may have reported warnings
  kFailed,   ///< failed and said why (or was performed with an argument that is no integer); the scan goes on
  kEndScan,  ///< failed, and the scan must end here (a water id out of range for "/ew")
};

/// The settings refused so far in a run: each row that was refused, with
/// the switch as it was given ("/region 300 10 97 97"). A later switch of
/// a kind that depends on one of them refuses; the same setting given again
/// and taken lifts it.
struct RefusedSettings {
  struct Entry {
    const SwitchInfo* setting;
    std::string given;
  };
  std::vector<Entry> entries;
};

/// What a failure line under "/strict" ends with when switches (or other
/// tokens than settings) follow that do not run.
constexpr const char* kStrictEnd = "; /strict: the run ends here, nothing after it ran";

/// Reports each of `warnings` on `err`: "sectormap: warning: <what>: <line>".
void reportWarnings(std::ostream& err, const std::string& what, const Warnings& warnings);

/// Performs one switch (its row's function) with its arguments on the map
/// loaded from `mapPath`, and reports on `err` a failure as "sectormap: <what>: <why>"
/// and each warning as "sectormap: warning: <what>: <why>"; under
/// "/verbose" a switch that was performed tells what it did as
/// "sectormap: <what>: <done>". A path argument "-" is standard input for a
/// file that is read, and standard output for one that is written (only
/// under "/quiet": without it the echo is there). With `withheld`, a failure
/// while a termination signal is pending is not reported but left there,
/// for the one line that ends the run.
///
/// An argument of a kind the table checks (a count) that is not what it
/// must be refuses the switch before it runs. Under "/strict" so does an
/// integer argument that is not all an integer. A failure line ends with
/// `stopNote` (kStrictEnd when "/strict" ends the run before later
/// switches). With `refused`, a switch that depends on a setting held
/// there refuses before it runs, and a setting that is refused (or taken)
/// is recorded there (or lifted).
SwitchOutcome performSwitch(TerrainMap& map, const std::string& mapPath, const SwitchInfo& info,
                            const std::vector<std::string>& args, const std::string& what, std::ostream& err,
                            std::string* withheld = nullptr, const RunSettings& settings = {},
                            ImportSettings* imports = nullptr, RefusedSettings* refused = nullptr,
                            const std::string& stopNote = "");

#endif  // SECTORMAP_APP_OPERATIONS_H_
