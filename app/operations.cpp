#include "app/operations.h"

#include "app/info_document.h"
#include "map/map_files.h"
#include "platform/interrupt.h"
#include "terrain/ground_heightmap.h"
#include "terrain/ground_heightmap16.h"
#include "terrain/water.h"
#include "terrain/world_heights.h"

namespace {

void report(std::ostream& err, const std::string& what, const std::string& why) {
  if (!why.empty()) err << "sectormap: " << what << ": " << why << "\n";
}

void warn(std::ostream& err, const std::string& what, const std::string& why) {
  if (!why.empty()) err << "sectormap: warning: " << what << ": " << why << "\n";
}

// Converts an integer argument; an out-of-range value is clamped, which the
// caller reports as a warning or as a failure.
int32_t integerArgument(const std::string& text, const char* name, std::string* why, bool* rangeError) {
  int32_t value = convertInt32(text, rangeError);
  if (*rangeError) {
    if (!why->empty()) *why += "; ";
    *why += std::string(name) + " '" + text + "' is outside the signed 32-bit range";
  }
  return value;
}

}  // namespace

SwitchOutcome performSwitch(TerrainMap& map, const std::string& mapPath, const SwitchInfo& info,
                            const std::vector<std::string>& args, const std::string& what, std::ostream& err,
                            std::string* withheld) {
  std::string why, warning;
  // Operations that return 0 also when their file could not be written
  // tell of the failure by a reason alone.
  int status = 0;
  bool range = false;
  switch (info.kind) {
    case SwitchKind::kSave:
      status = saveMap(map, args[0], args[1], &why, &warning);
      break;
    case SwitchKind::kImportWater: {
      // The clamping of an argument is told beside what the import tells.
      std::string clamped;
      int32_t id = integerArgument(args[1], "water id", &clamped, &range);
      if (range) clamped += "; using " + std::to_string(id);
      bool indexRange = false;
      int32_t index = integerArgument(args[2], "tile code index", &clamped, &indexRange);
      if (indexRange) clamped += "; using " + std::to_string(index);
      status = importWater(map, args[0], id, index, &why, &warning);
      if (!clamped.empty()) warning = warning.empty() ? clamped : clamped + "; " + warning;
      break;
    }
    case SwitchKind::kExportWater: {
      int32_t id = integerArgument(args[1], "water id", &why, &range);
      if (range) {
        report(err, what, why + "; the rest of the command line is ignored");
        return SwitchOutcome::kEndScan;
      }
      status = exportWater(map, args[0], id, &why, &warning);
      break;
    }
    case SwitchKind::kImportGround:
      status = importGround(map, args[0], &why, &warning);
      break;
    case SwitchKind::kExportGround:
      status = exportGround(map, args[0], &why, &warning);
      break;
    case SwitchKind::kRemoveWater:
      removeWater(map);
      break;
    case SwitchKind::kImportGround16:
      status = importGround16(map, args[0], &why, &warning);
      break;
    case SwitchKind::kExportGround16:
      status = exportGround16(map, args[0], &why, &warning);
      break;
    case SwitchKind::kImportWorld:
      status = importWorldHeights(map, args[0], &why, &warning);
      break;
    case SwitchKind::kExportWorld:
      status = exportWorldHeights(map, args[0], &why, &warning);
      break;
    case SwitchKind::kHeightScale:
      status = setHeightScale(map, args[0], &why);
      break;
    case SwitchKind::kInfo:
      status = writeInfo(map, mapPath, args[0], &why, &warning);
      break;
    case SwitchKind::kStrict:
      break;  // the driver has seen it before the scan
  }
  const bool failed = status != 0 || !why.empty();
  if (failed && why.empty()) why = "failed (status " + std::to_string(status) + ")";
  if (withheld != nullptr && pendingSignal() != 0) {
    *withheld = why;
  } else {
    report(err, what, why);
  }
  warn(err, what, warning);
  return failed ? SwitchOutcome::kFailed : SwitchOutcome::kDone;
}
