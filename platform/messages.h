#ifndef SECTORMAP_PLATFORM_MESSAGES_H_
#define SECTORMAP_PLATFORM_MESSAGES_H_

// The small pieces every message is made of: names in quotes, numbers as
// people read them.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

/// `s` in single quotes, as a message names a file: 'maps/world.mp'.
inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

/// What the last failed system call said (errno), as the system words it.
inline std::string errnoText() { return std::strerror(errno); }

/// A count or size in decimal, for reasons.
inline std::string decimal(uint64_t v) { return std::to_string(v); }

/// A count with its thousands separated by commas: 4721 as "4,721".
inline std::string grouped(uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

#endif  // SECTORMAP_PLATFORM_MESSAGES_H_
