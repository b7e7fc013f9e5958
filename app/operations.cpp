#include "app/operations.h"

#include "map/map_files.h"
#include "terrain/ground_heightmap.h"
#include "terrain/ground_heightmap16.h"
#include "terrain/water.h"

namespace {

void report(std::ostream& err, const std::string& what, const std::string& why) {
  if (!why.empty()) err << "sectormap: " << what << ": " << why << "\n";
}

// Converts an integer argument; `consequence` says what an out-of-range
// value leads to, for the message.
int32_t integerArgument(const std::string& text, const char* name, const std::string& what,
                        const std::string& consequence, std::ostream& err, bool* rangeError) {
  int32_t value = convertInt32(text, rangeError);
  if (*rangeError) {
    report(err, what,
           std::string(name) + " '" + text + "' is outside the signed 32-bit range; " +
               (consequence.empty() ? "using " + std::to_string(value) : consequence));
  }
  return value;
}

}  // namespace

bool performSwitch(TerrainMap& map, const SwitchInfo& info, const std::vector<std::string>& args,
                   const std::string& what, std::ostream& err) {
  std::string why, warning;
  bool range = false;
  switch (info.kind) {
    case SwitchKind::kSave: {
      saveMap(map, args[0], args[1], &why, &warning);
      break;
    }
    case SwitchKind::kImportWater: {
      int32_t id = integerArgument(args[1], "water id", what, "", err, &range);
      int32_t index = integerArgument(args[2], "tile code index", what, "", err, &range);
      importWater(map, args[0], id, index, &why, &warning);
      break;
    }
    case SwitchKind::kExportWater: {
      int32_t id = integerArgument(args[1], "water id", what, "the rest of the command line is ignored", err,
                                   &range);
      if (range) return false;
      exportWater(map, args[0], id, &why);
      break;
    }
    case SwitchKind::kImportGround:
      importGround(map, args[0], &why, &warning);
      break;
    case SwitchKind::kExportGround:
      exportGround(map, args[0], &why);
      break;
    case SwitchKind::kRemoveWater:
      removeWater(map);
      break;
    case SwitchKind::kImportGround16:
      importGround16(map, args[0], &why, &warning);
      break;
    case SwitchKind::kExportGround16:
      exportGround16(map, args[0], &why);
      break;
  }
  report(err, what, why);
  if (!warning.empty()) err << "sectormap: warning: " << what << ": " << warning << "\n";
  return true;
}
