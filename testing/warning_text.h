#ifndef SECTORMAP_TESTING_WARNING_TEXT_H_
#define SECTORMAP_TESTING_WARNING_TEXT_H_

// Warnings as a test compares them with the text it expects.

#include <string>

#include "platform/warnings.h"

/// The warnings of `warnings`, a line each, in the order told ("" for none).
inline std::string warningText(const Warnings& warnings) {
  std::string text;
  for (const std::string& line : warnings.lines()) text += (text.empty() ? "" : "\n") + line;
  return text;
}

#endif  // SECTORMAP_TESTING_WARNING_TEXT_H_
