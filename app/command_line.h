#ifndef SECTORMAP_APP_COMMAND_LINE_H_
#define SECTORMAP_APP_COMMAND_LINE_H_

// The command line's vocabulary: the table of switches with their arguments,
// the functions that perform them and their meanings, how a token is looked
// up in it, and how integer arguments are converted.

#include <cstdint>
#include <string>

struct SwitchContext;

/// The settings of a run, which count wherever they stand after the map path.
struct RunSettings {
  bool strict = false;   ///< "/strict": an argument that is no integer is told as a failure
  bool quiet = false;    ///< "/quiet": "-" may name standard output
  bool verbose = false;  ///< "/verbose": each switch tells what it did
};

/// What an argument of a switch is: how it is taken and what the bash
/// completion offers for it.
enum class ArgumentKind {
  kReadFile,        ///< a file that is read; "-" is standard input under "/quiet"
  kWrittenFile,     ///< a file that is written; "-" is standard output under "/quiet"
  kDirectory,       ///< where files are written (the completion offers directories)
  kInteger,         ///< a signed 32-bit integer, as the C library reads it
  kCount,           ///< a whole number from 0 to 2147483647, digits only, read in full
  kNumber,          ///< a decimal number
  kName,            ///< a name, not a path
  kWord,            ///< one of the words of `extensions`, which the completion offers
  kOptionalNumber,  ///< digits alone, taken only when the token is one: "/preview PATH SIDE"
};

/// One argument of a switch.
struct SwitchArgument {
  const char* name = nullptr;  ///< its name in the usage text and in messages
  ArgumentKind kind = ArgumentKind::kName;
  /// For a file: the extensions the completion offers, separated by
  /// spaces; for a word, the words it may be.
  const char* extensions = nullptr;
};

/// What a switch does with the map, as bits: what a setting that was
/// refused stops (see SwitchInfo::dependents).
enum SwitchWork : unsigned {
  kNoWork = 0,
  kImports = 1,  ///< reads a file into the map
  kExports = 2,  ///< writes a picture of the map
  kSaves = 4,    ///< writes the map
};

/// One switch: its name, its arguments, the function that performs it and
/// its line of the usage text. A new switch is one row of the table and its
/// function.
struct SwitchInfo {
  static constexpr int kMaxArguments = 4;
  const char* name;
  SwitchArgument arguments[kMaxArguments];  ///< the first ones; the rest have no name
  void (*perform)(SwitchContext&);          ///< null for a setting
  const char* meaning;                      ///< one line for the usage text
  /// For a setting: the field it turns on; it counts wherever it stands
  /// after the map path.
  bool RunSettings::*setting = nullptr;
  /// What the switch does (SwitchWork bits): the kind a refused setting stops.
  unsigned work = kNoWork;
  /// For a switch that sets how later switches work ("/region"): the kinds
  /// of switches (SwitchWork bits) that depend on it. Once it is refused,
  /// every later switch of those kinds refuses, until it is given again and
  /// taken.
  unsigned dependents = kNoWork;

  /// How many arguments always follow the name.
  int argumentCount() const;
  /// How many optional numbers may follow those.
  int optionalNumberCount() const;
  /// The names of its arguments, an optional one in brackets, for messages:
  /// "IMAGE.png [SIDE]".
  std::string argumentNames() const;
  /// The index of the argument that names a file read or written, or -1.
  int fileArgument() const;
  /// True when the switch writes the file its argument names.
  bool writesFile() const;
  /// True when the switch reads the file its argument names.
  bool readsFile() const;
};

/// The switch that makes a run exit with kStrictFailureStatus when anything
/// failed, wherever it stands after the map path.
constexpr const char* kStrictSwitch = "/strict";
/// The exit status of a run under "/strict" in which anything failed.
constexpr int kStrictFailureStatus = 3;

/// What a later switch of `work` says when a setting it depends on was
/// refused: "import", "export or save".
std::string workNames(unsigned work);

/// The switch whose name is exactly `token` (case-sensitive), or null.
const SwitchInfo* findSwitch(const std::string& token);

/// The switch a mistyped `token` most likely meant, or null: a hint for an
/// unknown token. The name in another case ("/GL") and the name led by '-'
/// or "--" instead of '/' ("-gl", "--GL") mean that switch; `mistake` then
/// says what differs ("switch names are case-sensitive").
const SwitchInfo* findSwitchHint(const std::string& token, std::string* mistake);

/// Every switch, in the order of the usage text.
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

/// Why `text` is not what an argument of `kind` named `name` must be, or ""
/// when it is: a count (kCount) is digits alone, 0 to 2147483647. Other
/// kinds are checked by their switch.
std::string argumentProblem(ArgumentKind kind, const char* name, const std::string& text);

#endif  // SECTORMAP_APP_COMMAND_LINE_H_
