#include "app/operations.h"

#include "app/info_document.h"
#include "map/map_files.h"
#include "platform/interrupt.h"
#include "terrain/ground_heightmap.h"
#include "terrain/ground_heightmap16.h"
#include "terrain/water.h"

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

// "/region X Y W H": four counts of vertices from 0 up; a region that
// starts outside the grid is refused and the one before stays.
int setRegion(const TerrainMap& map, const std::vector<std::string>& args, ImportSettings* settings, std::string* why) {
  static const char* const kNames[] = {"X", "Y", "W", "H"};
  uint32_t v[4];
  for (int i = 0; i < 4; ++i) {
    bool range = false;
    const int32_t n = convertInt32(args[static_cast<size_t>(i)], &range);
    if (range || n < 0) {
      *why = std::string(kNames[i]) + " '" + args[static_cast<size_t>(i)] +
             "' is not a count of vertices from 0 to 2147483647; the region stays as it was";
      return -1;
    }
    v[i] = static_cast<uint32_t>(n);
  }
  GridRegion region{v[0], v[1], v[2], v[3]};
  VertexRect rect;
  if (regionRect(map, region, &rect, why) != 0) {
    *why += "; the region stays as it was";
    return -1;
  }
  settings->region = region;
  return 0;
}

}  // namespace

SwitchOutcome performSwitch(TerrainMap& map, const std::string& mapPath, const SwitchInfo& info,
                            const std::vector<std::string>& args, const std::string& what, std::ostream& err,
                            std::string* withheld, ImportSettings* settings) {
  ImportSettings defaults;
  ImportSettings& s = settings != nullptr ? *settings : defaults;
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
      status = importWater(map, args[0], id, index, &why, &warning, s);
      if (!clamped.empty()) warning = warning.empty() ? clamped : clamped + "; " + warning;
      break;
    }
    case SwitchKind::kExportWater: {
      int32_t id = integerArgument(args[1], "water id", &why, &range);
      if (range) {
        report(err, what, why + "; the rest of the command line is ignored");
        return SwitchOutcome::kEndScan;
      }
      status = exportWater(map, args[0], id, &why, &warning, s);
      break;
    }
    case SwitchKind::kImportGround:
      status = importGround(map, args[0], &why, &warning, s);
      break;
    case SwitchKind::kExportGround:
      status = exportGround(map, args[0], &why, &warning, s);
      break;
    case SwitchKind::kRemoveWater:
      removeWater(map);
      break;
    case SwitchKind::kImportGround16:
      status = importGround16(map, args[0], &why, &warning, s);
      break;
    case SwitchKind::kExportGround16:
      status = exportGround16(map, args[0], &why, &warning, s);
      break;
    case SwitchKind::kInfo:
      status = writeInfo(map, mapPath, args[0], &why, &warning);
      break;
    case SwitchKind::kStrict:
      break;  // the driver has seen it before the scan
    case SwitchKind::kRegion:
      status = setRegion(map, args, &s, &why);
      break;
    case SwitchKind::kResample:
      if (!parseResampleMode(args[0], &s.resample)) {
        why = "mode '" + args[0] + "' is not one of off, nearest, linear, cubic; the mode stays as it was";
        status = -1;
      }
      break;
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
