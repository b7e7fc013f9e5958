/*
 * Derives a map's file names from its base name and sector counts, and checks them against a
 * directory's limit.
 */
#include "platform/commit/map_file_names.h"

#include <cstdio>

std::string sectorFileNameOf(const std::string& base, uint32_t sx, uint32_t sy) {
  char digits[32];
  // Three digits are a minimum, not a limit: column 1000, row 2 gives 1000002.sec.
  std::snprintf(digits, sizeof digits, "%03u%03u.sec", sx, sy);
  return base + digits;
}

std::string MapFileNames::name(uint64_t index) const {
  // With 3 x 2 sectors, index 4 is column 1, row 1, and index 6 is the header. Testing for the
  // header first also keeps index 0 from dividing by a zero sectorsX.
  if (index + 1 == count()) return header();
  return sectorFileNameOf(base, static_cast<uint32_t>(index % sectorsX), static_cast<uint32_t>(index / sectorsX));
}

Status isPlainFileName(std::string_view name, size_t nameMax) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return fail(FailureCode::kRefused, "not a file name");
  if (name.size() > nameMax)
    return fail(FailureCode::kRefused, "the name is " + std::to_string(name.size()) +
                                           " bytes long; the file system allows " + std::to_string(nameMax));
  return {};
}

Status namesFit(const MapFileNames& names, size_t nameMax) {
  for (const std::string& name : {names.base, names.header()}) {
    Status plain = isPlainFileName(name, nameMax);
    if (!plain.ok()) return plain;
  }
  // Without sectors there is only the header, and a zero count less 1 would wrap around below.
  if (names.count() == 1) return {};
  // The longest sector name has the most digits in both numbers.
  return isPlainFileName(sectorFileNameOf(names.base, names.sectorsX - 1, names.sectorsY - 1), nameMax);
}
