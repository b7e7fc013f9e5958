#include "app/command_line.h"

#include <cstring>
#include <strings.h>

namespace {

const SwitchInfo kSwitches[] = {
    {"/gl", SwitchKind::kImportGround, 1, "BITMAP", "set the ground heights from a gray 24-bit BMP, rebuild the normals"},
    {"/el", SwitchKind::kExportGround, 1, "BITMAP", "write the ground heights as a gray 24-bit BMP"},
    {"/gw", SwitchKind::kImportWater, 3, "BITMAP WATER_ID TILE_CODE_INDEX",
     "add water for the pure-blue pixels of a BMP, stamp the tiles under it"},
    {"/ew", SwitchKind::kExportWater, 2, "BITMAP WATER_ID",
     "write the gray ground with the water of the id (any if negative) in blue"},
    {"/rw", SwitchKind::kRemoveWater, 0, "", "remove the water of every sector"},
    {"/gl16", SwitchKind::kImportGround16, 1, "IMAGE",
     "set the heights exactly from a gray PNG, PGM or RAW16 (.r16, .raw) image"},
    {"/el16", SwitchKind::kExportGround16, 1, "IMAGE",
     "write the heights exactly: PNG (.png), RAW16 (.r16, .raw), else 16-bit PGM"},
    {"/save", SwitchKind::kSave, 2, "TARGET NAME", "write the map as NAME.mp and its sector files into TARGET"},
    {"/info", SwitchKind::kInfo, 1, "FILE.json", "write what the map holds (sizes, tables, heights, water ids) as JSON"},
    {kStrictSwitch, SwitchKind::kStrict, 0, "", "exit with status 3 if the load or any switch failed or was skipped"},
    {"/region", SwitchKind::kRegion, 4, "X Y W H",
     "later imports and exports use W x H vertices from (X, Y); 0: to the edge"},
    {"/resample", SwitchKind::kResample, 1, "MODE",
     "later imports fit pictures to their target: off, nearest, linear, cubic"},
};

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

const SwitchInfo* findSwitch(const std::string& token) {
  for (const SwitchInfo& s : kSwitches)
    if (token == s.name) return &s;
  return nullptr;
}

const SwitchInfo* findSwitchHint(const std::string& token, std::string* mistake) {
  // Users of other tools lead a switch with "-" or "--".
  size_t dashes = token.compare(0, 2, "--") == 0 ? 2 : token.compare(0, 1, "-") == 0 ? 1 : 0;
  for (const SwitchInfo& s : kSwitches) {
    // After the dashes comes the name without its '/'.
    bool same = dashes == 0 ? strcasecmp(token.c_str(), s.name) == 0
                            : strcasecmp(token.c_str() + dashes, s.name + 1) == 0;
    if (!same) continue;
    *mistake = dashes != 0 ? "switch names start with '/'" : "switch names are case-sensitive";
    return &s;
  }
  return nullptr;
}

const SwitchInfo* switchTable(int* count) {
  *count = static_cast<int>(sizeof kSwitches / sizeof kSwitches[0]);
  return kSwitches;
}

int32_t convertInt32(const std::string& text, bool* rangeError) {
  *rangeError = false;
  size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate the magnitude, saturating just beyond the 32-bit range.
  constexpr int64_t kLimit = int64_t{INT32_MAX} + 2;
  int64_t magnitude = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  if (!digits) return 0;
  int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) {
    *rangeError = true;
    return INT32_MAX;
  }
  if (value < INT32_MIN) {
    *rangeError = true;
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}
