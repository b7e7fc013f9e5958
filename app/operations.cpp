#include "app/operations.h"

#include "map/map_files.h"

namespace {

void report(std::ostream& err, const std::string& what, const std::string& why) {
  if (!why.empty()) err << "sectormap: " << what << ": " << why << "\n";
}

int32_t integerArgument(const std::string& text, const char* name, const std::string& what,
                        std::ostream& err, bool* rangeError) {
  int32_t value = convertInt32(text, rangeError);
  if (*rangeError)
    report(err, what, std::string(name) + " '" + text + "' is outside the signed 32-bit range");
  return value;
}

}  // namespace

bool performSwitch(TerrainMap& map, const SwitchInfo& info, const std::vector<std::string>& args,
                   const std::string& what, std::ostream& err) {
  std::string why;
  bool range = false;
  switch (info.kind) {
    case SwitchKind::kSave:
      saveMap(map, args[0], args[1], &why);
      break;
    case SwitchKind::kImportWater:
      integerArgument(args[1], "water id", what, err, &range);
      integerArgument(args[2], "tile code index", what, err, &range);
      why = "not available yet";
      break;
    case SwitchKind::kExportWater:
      integerArgument(args[1], "water id", what, err, &range);
      if (range) {
        report(err, what, "the rest of the command line is ignored");
        return false;
      }
      why = "not available yet";
      break;
    case SwitchKind::kImportGround:
    case SwitchKind::kExportGround:
    case SwitchKind::kRemoveWater:
      why = "not available yet";
      break;
  }
  report(err, what, why);
  return true;
}
