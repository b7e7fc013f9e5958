/*
 * Keeps a constant table with one row per switch and answers questions about it. The driver looks
 * a token up with findSwitch, turns to findSwitchHint when that gives null, and otherwise uses
 * argumentCount and optionalNumberCount to decide how many of the following tokens belong to the
 * switch. Lookups return pointers into the table, which lives as long as the program, so callers
 * hold them without owning them. The helpers at the end convert and check integer text, and
 * argumentProblem joins them with a lookup to word its message.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "app/switches.h"

namespace {

using enum ArgumentKind;

// One row a switch, in the order of the usage text. A file argument names
// the extensions the completion offers. A switch that sets how later ones
// work names the kinds of switches that depend on it: once it is refused,
// they refuse until it is given again.
const SwitchInfo kSwitches[] = {
    {"/gl", {{"BITMAP", kReadFile, "bmp"}}, performGl,
     "set the ground heights from a gray 24-bit BMP, rebuild the normals", nullptr, kImports},
    {"/el", {{"BITMAP", kWrittenFile, "bmp"}}, performEl, "write the ground heights as a gray 24-bit BMP",
     nullptr, kExports},
    {"/gw", {{"BITMAP", kReadFile, "bmp"}, {"WATER_ID", kInteger}, {"TILE_CODE_INDEX", kInteger}}, performGw,
     "add water for the pure-blue pixels of a BMP, stamp the tiles under it", nullptr, kImports},
    {"/ew", {{"BITMAP", kWrittenFile, "bmp"}, {"WATER_ID", kInteger}}, performEw,
     "write the gray ground with the water of the id (any if negative) in blue", nullptr, kExports},
    {"/rw", {}, performRw, "remove the water of every sector"},
    {"/gl16", {{"IMAGE", kReadFile, "pgm png r16 raw"}}, performGl16,
     "set the heights exactly from a gray PNG, PGM or RAW16 (.r16, .raw) image", nullptr, kImports},
    {"/el16", {{"IMAGE", kWrittenFile, "pgm png r16 raw"}}, performEl16,
     "write the heights exactly: PNG (.png), RAW16 (.r16, .raw), else 16-bit PGM", nullptr, kExports},
    {"/glw", {{"PATH", kReadFile, "tif tiff exr pfm r32"}}, performGlw,
     "set the heights from world heights: float TIFF, OpenEXR, PFM or R32 (.r32)", nullptr, kImports},
    {"/elw", {{"PATH", kWrittenFile, "tif tiff exr pfm r32"}}, performElw,
     "write the world heights as floats: TIFF (.tif), OpenEXR (.exr), PFM, R32", nullptr, kExports},
    {"/heightscale", {{"S", kNumber}}, performHeightScale,
     "heightScale S: world height = height x S / 65536; fit: by the next /glw", nullptr, kNoWork,
     kImports | kExports | kSaves},
    {"/save", {{"TARGET", kDirectory}, {"NAME", kName}}, performSave,
     "write the map as NAME.mp and its sector files into TARGET", nullptr, kSaves},
    {"/info", {{"FILE.json", kWrittenFile, "json"}}, performInfo,
     "write what the map holds (sizes, tables, heights, water ids) as JSON"},
    {"/preview", {{"IMAGE.png", kWrittenFile, "png"}, {"SIDE", kOptionalNumber}}, performPreview,
     "draw the map lit, with its water, as an RGB PNG; SIDE: its longer side", nullptr, kExports},
    {"/region", {{"X", kCount}, {"Y", kCount}, {"W", kCount}, {"H", kCount}}, performRegion,
     "later imports and exports use W x H vertices from (X, Y); 0: to the edge", nullptr, kNoWork,
     kImports | kExports},
    {"/resample", {{"MODE", kWord, "off nearest linear cubic"}}, performResample,
     "later imports fit pictures to their target: off, nearest, linear, cubic", nullptr, kNoWork, kImports},
    {"/spacing", {{"S", kNumber}}, performSpacing,
     "later /glw, /elw: S file units (metres) a grid step; auto: the GeoTIFF's", nullptr, kNoWork,
     kImports | kExports},
    {"/heightbase", {{"B", kNumber}}, performHeightBase,
     "later /glw store the file value B as height 0, later /elw add it back", nullptr, kNoWork,
     kImports | kExports},
    {"/nodata", {{"MODE", kWord, "keep fill"}}, performNoData,
     "later /glw: keep the old height under no data, or fill holes from the rims", nullptr, kNoWork, kImports},
    {"/exaggeration", {{"Z", kNumber}}, performExaggeration,
     "later previews draw the heights Z times as high (default 1)", nullptr, kNoWork, kExports},
    {"/seams", {{"MODE", kWord, "on off"}}, performSeams,
     "later previews darken the sector seams (on, the default) or not (off)", nullptr, kNoWork, kExports},
    {kStrictSwitch, {}, nullptr, "end the run at the first failure or skipped token, with status 3",
     &RunSettings::strict},
    {"/quiet", {}, nullptr, "no argument echo, no progress line; - names standard input or output",
     &RunSettings::quiet},
    {"/verbose", {}, nullptr, "tell on standard error what each switch did", &RunSettings::verbose},
};

// Spells out the white space of the C locale, so the result depends neither on the current locale
// nor on whether char is signed.
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// Stops at the first unnamed slot or the first optional number, so a required argument placed
// after an optional one would not be counted. For "/preview" it gives 1: IMAGE.png counts, SIDE
// does not. The driver refuses the switch when fewer tokens than this follow it.
int SwitchInfo::argumentCount() const {
  int n = 0;
  while (n < kMaxArguments && arguments[n].name != nullptr && arguments[n].kind != kOptionalNumber) ++n;
  return n;
}

int SwitchInfo::optionalNumberCount() const {
  int n = 0;
  // Scans every slot instead of stopping early, because the optional numbers come after the
  // required arguments.
  for (const SwitchArgument& a : arguments) n += a.name != nullptr && a.kind == kOptionalNumber ? 1 : 0;
  return n;
}

std::string SwitchInfo::argumentNames() const {
  std::string names;
  for (const SwitchArgument& a : arguments) {
    if (a.name == nullptr) break;
    if (!names.empty()) names += ' ';
    // Both branches have to give one type, so the bracketed form is built as a std::string and the
    // plain name converts to it.
    names += a.kind == kOptionalNumber ? std::string("[") + a.name + "]" : a.name;
  }
  return names;
}

// Gives the first file argument only; readsFile and writesFile judge the whole switch by that one,
// so a row with two files would be classed by its first.
int SwitchInfo::fileArgument() const {
  for (int i = 0; i < kMaxArguments && arguments[i].name != nullptr; ++i)
    if (arguments[i].kind == kReadFile || arguments[i].kind == kWrittenFile) return i;
  return -1;
}

bool SwitchInfo::writesFile() const {
  const int i = fileArgument();
  return i >= 0 && arguments[i].kind == kWrittenFile;
}

bool SwitchInfo::readsFile() const {
  const int i = fileArgument();
  return i >= 0 && arguments[i].kind == kReadFile;
}

// Collects the names in a fixed order, then picks each separator by position. The test for the
// first name comes before the test for the last, so a single name gets no " or "; three give
// "import, export or save", and no known bit gives an empty text.
std::string workNames(unsigned work) {
  std::vector<const char*> names;
  if ((work & kImports) != 0) names.push_back("import");
  if ((work & kExports) != 0) names.push_back("export");
  if ((work & kSaves) != 0) names.push_back("save");
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += std::string(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

const SwitchInfo* findSwitch(const std::string& token) {
  for (const SwitchInfo& s : kSwitches)
    if (token == s.name) return &s;
  return nullptr;
}

// Meant for a token findSwitch did not find: an exact name would match here too and be reported as
// a case mistake. `mistake` is written only when a switch is returned.
const SwitchInfo* findSwitchHint(const std::string& token, std::string* mistake) {
  // Users of other tools lead a switch with "-" or "--".
  size_t dashes = token.compare(0, 2, "--") == 0 ? 2 : token.compare(0, 1, "-") == 0 ? 1 : 0;
  // At most two dashes are dropped and the rest must be the whole name, so "--EL16" finds "/el16",
  // while "---gl" leaves "-gl" and finds nothing. Case is ignored after dashes too, but the
  // message then speaks only of the '/'.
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

// `rangeError` is written on every path, so the caller need not set it first. Text without digits
// gives 0 and no range error, just as "0" does; isWholeInteger tells the two apart.
int32_t convertInt32(const std::string& text, bool* rangeError) {
  *rangeError = false;
  size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  bool negative = false;
  // Takes one sign at most, and digits must follow it directly: "- 4" stops at the blank and gives
  // 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate the magnitude, saturating just beyond the 32-bit range.
  constexpr int64_t kLimit = int64_t{INT32_MAX} + 2;
  int64_t magnitude = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    magnitude = magnitude * 10 + (text[i] - '0');
    // The limit is 2147483649, one more than the magnitude of INT32_MIN, so a clamped value is
    // still out of range with either sign. It also keeps the next step at or below 21474836499,
    // which fits 64 bits however many digits follow.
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

// Walks the text as convertInt32 does but ignores the size of the number: "2147483648" is whole
// although its conversion is clamped.
bool isWholeInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t digitsFrom = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i > digitsFrom && i == text.size();
}

bool isPlainNumber(const std::string& text) {
  // The test for empty text is needed because all_of is true for an empty range. There is no limit
  // on the length, so a number beyond 32 bits passes here.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string argumentProblem(ArgumentKind kind, const char* name, const std::string& text) {
  if (kind != kCount) return "";
  bool range = false;
  // The comma runs the conversion for its `range` result alone and drops the value. It is reached
  // only for pure digits, so signs, blanks and trailing characters are refused before it:
  // "2147483647" is accepted, "2147483648" is not.
  if (isPlainNumber(text) && (convertInt32(text, &range), !range)) return "";
  // A switch name in this place usually means a count was left out and the next switch was taken
  // for it, so the message says so: "W '/strict' is a switch name, not a whole number...".
  const char* is = findSwitch(text) != nullptr ? "' is a switch name, not " : "' is not ";
  return std::string(name) + " '" + text + is + "a whole number from 0 to 2147483647 (digits only)";
}
