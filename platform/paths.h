#ifndef SECTORMAP_PLATFORM_PATHS_H_
#define SECTORMAP_PLATFORM_PATHS_H_

// Paths taken apart and put together, and what they name on disk.

#include <span>
#include <string>

#include "platform/failure.h"

/// The directory part of `path`: everything before its last '/', "/" for a
/// file in the root, and "." for a path without any '/'.
std::string directoryOf(const std::string& path);

/// The part of `path` after its last '/' (the whole path without one).
std::string fileNameOf(const std::string& path);

/// `dir` + "/" + `name`, without doubling a trailing '/'.
std::string joinPath(const std::string& dir, const std::string& name);

/// True when the file name of `path` ends in `extension` (such as ".png"),
/// in any letter case, and is longer than it.
bool hasExtension(const std::string& path, const std::string& extension);

/// The extension of `path`'s file name in small letters, with its dot
/// (".png"), or "" when the name has no dot after its first character.
std::string extensionOf(const std::string& path);

/// One file-name extension an export writes, and the format it stands for.
struct NamedFormat {
  const char* extension;  ///< in small letters, with its dot
  int format;
};

/// The format an export writes to `path`: that of the row of `rows` whose
/// extension the name ends in (any letter case), `fallback` for a name
/// without an extension (such as "-" or /dev/stdout); for any other name a
/// failure that names every extension of `rows` and `fallbackName`, what a
/// name without an extension gets.
Result<int> formatForName(const std::string& path, std::span<const NamedFormat> rows, int fallback,
                          const char* fallbackName);

/// The argument that names a standard stream: standard input where a file
/// is read, standard output where one is written.
constexpr const char* kStandardStreamArgument = "-";

/// The path a path argument stands for: "-" is /dev/stdin for a file that
/// is read, /dev/stdout for one that is written; any other path is itself.
std::string streamPathOf(const std::string& argument, bool written);

/// True when `path` names an existing directory.
bool isDirectory(const std::string& path);

#endif  // SECTORMAP_PLATFORM_PATHS_H_
