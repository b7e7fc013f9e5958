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
  kImportWorld,
  kExportWorld,
  kHeightScale,
  kInfo,
  kStrict,
  kQuiet,
  kVerbose,
  kPreview,
};

/// A switch name, what it does and how many arguments follow it.
struct SwitchInfo {
  const char* name;
  SwitchKind kind;
  int argumentCount;
  const char* arguments;  ///< the names of its arguments, for messages
  const char* meaning;    ///< one line for the usage text
  /// Further arguments taken only when the token after the required ones is
  /// a number (digits alone): "/preview PATH" and "/preview PATH SIDE".
  int optionalNumberCount = 0;
};

/// The switch that makes a run exit with kStrictFailureStatus when anything
/// failed, wherever it stands after the map path.
constexpr const char* kStrictSwitch = "/strict";
/// The switch that leaves standard output free: no argument echo, and "-"
/// for standard output; wherever it stands after the map path.
constexpr const char* kQuietSwitch = "/quiet";
/// The switch that tells on standard error what each switch did; wherever
/// it stands after the map path.
constexpr const char* kVerboseSwitch = "/verbose";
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

/// True when convertInt32 reads all of `text` as an integer: digits follow
/// the optional white space and sign, and nothing follows the digits.
bool isWholeInteger(const std::string& text);

/// True when `text` is one or more decimal digits and nothing else: what
/// an optional number argument must be to be taken.
bool isPlainNumber(const std::string& text);

#endif  // SECTORMAP_APP_COMMAND_LINE_H_
