#ifndef SECTORMAP_APP_FORMAT_PREFIX_H_
#define SECTORMAP_APP_FORMAT_PREFIX_H_

// "FORMAT:PATH": a file argument led by the name of a format, as
// ImageMagick reads it ("png:-", "r16:out.bin"). The format decides
// instead of the path's extension; the path keeps its own meaning ("-" a
// standard stream). A word before the colon that names no format is part
// of the path ("foo:bar.png" is a file of that name).

#include <string>

#include "app/command_line.h"

/// What a file argument says of its format.
struct FormatPrefix {
  bool known = false;  ///< the argument starts with a format word and ':'
  std::string format;  ///< that word in small letters ("png")
  std::string path;    ///< what follows the ':'
};

/// The format words a prefix may be, in small letters, separated by spaces.
constexpr const char* kFormatWords = "bmp png pgm r16 raw tif tiff exr pfm r32 json";

/// The prefix of `argument`: a format word of kFormatWords in any letter
/// case, then ':'. Anything else is no prefix (`known` false).
FormatPrefix formatPrefixOf(const std::string& argument);

/// Why switch `info` cannot take `prefix`: its format is not one of those
/// its file argument reads or writes (the row's words), or nothing follows
/// the colon. "" when it can.
std::string prefixRefusal(const SwitchInfo& info, const FormatPrefix& prefix);

#endif  // SECTORMAP_APP_FORMAT_PREFIX_H_
