#ifndef SECTORMAP_APP_COMMAND_LINE_H_
#define SECTORMAP_APP_COMMAND_LINE_H_

// The command line's vocabulary: the table of switches with their arguments
// and meanings, how a token is looked up in it, and how integer arguments
// are converted.

#include <cstdint>
#include <string>

/// The switches of the tool.
enum class SwitchKind {
  kImportGround,
  kImportWater,
  kExportGround,
  kExportWater,
  kRemoveWater,
  kSave,
  kImportGround16,
  kExportGround16,
  kInfo,
  kStrict,
  kRegion,
  kResample,
};

/// A switch name, what it does and how many arguments follow it.
struct SwitchInfo {
  const char* name;
  SwitchKind kind;
  int argumentCount;
  const char* arguments;  ///< the names of its arguments, for messages
  const char* meaning;    ///< one line for the usage text
};

/// The switch that makes a run exit with kStrictFailureStatus when anything
/// failed, wherever it stands after the map path.
constexpr const char* kStrictSwitch = "/strict";
/// The exit status of a run under "/strict" in which anything failed.
constexpr int kStrictFailureStatus = 3;

/// The switch whose name is exactly `token` (case-sensitive), or null.
const SwitchInfo* findSwitch(const std::string& token);

/// The switch a mistyped `token` most likely meant, or null: a hint for an
/// unknown token. The name in another case ("/GL") and the name led by '-'
/// or "--" instead of '/' ("-gl", "--GL") mean that switch; `mistake` then
/// says what differs ("switch names are case-sensitive").
const SwitchInfo* findSwitchHint(const std::string& token, std::string* mistake);

/// Every switch, for the usage text.
const SwitchInfo* switchTable(int* count);

/// The C library's decimal conversion to a signed 32-bit integer: leading
/// white space, an optional sign, then digits up to the first other
/// character; no digits give 0. A value out of range is clamped and sets
/// `rangeError`.
int32_t convertInt32(const std::string& text, bool* rangeError);

#endif  // SECTORMAP_APP_COMMAND_LINE_H_
