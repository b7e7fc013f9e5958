#ifndef SECTORMAP_PLATFORM_PATHS_H_
#define SECTORMAP_PLATFORM_PATHS_H_

// Paths taken apart and put together, and what they name on disk.

#include <string>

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

/// True when `path` names an existing directory.
bool isDirectory(const std::string& path);

#endif  // SECTORMAP_PLATFORM_PATHS_H_
