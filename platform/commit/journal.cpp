#include "platform/commit/journal.h"

#include <cstdio>

namespace {

constexpr std::string_view kMagic = "sectormap journal 2\n";

uint64_t checksumOf(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a: finds a torn write, proves no authorship
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3u;
  return hash;
}

std::string hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Reads "WORD " at `at`.
bool expect(std::string_view text, size_t* at, std::string_view word) {
  if (text.substr(*at, word.size()) != word) return false;
  *at += word.size();
  return true;
}

// Reads decimal digits ending in `end` at `at`.
bool number(std::string_view text, size_t* at, char end, uint64_t* value) {
  uint64_t v = 0;
  size_t i = *at;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - *at < 12) v = v * 10 + (text[i++] - '0');
  if (i == *at || i >= text.size() || text[i] != end) return false;
  *at = i + 1;
  *value = v;
  return true;
}

}  // namespace

std::string sectorFileNameOf(const std::string& base, uint32_t sx, uint32_t sy) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%03u%03u.sec", sx, sy);
  return base + digits;
}

std::string MapFileNames::name(uint64_t index) const {
  if (index + 1 == count()) return header();
  return sectorFileNameOf(base, static_cast<uint32_t>(index % sectorsX), static_cast<uint32_t>(index / sectorsX));
}

bool isPlainFileName(std::string_view name, size_t nameMax, std::string* why) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    *why = "not a file name";
    return false;
  }
  if (name.size() > nameMax) {
    *why = "the name is " + std::to_string(name.size()) + " bytes long; the file system allows " +
           std::to_string(nameMax);
    return false;
  }
  return true;
}

bool namesFit(const MapFileNames& names, size_t nameMax, std::string* why) {
  if (!isPlainFileName(names.base, nameMax, why) || !isPlainFileName(names.header(), nameMax, why)) return false;
  if (names.count() == 1) return true;
  // The longest sector name has the most digits in both numbers.
  return isPlainFileName(sectorFileNameOf(names.base, names.sectorsX - 1, names.sectorsY - 1), nameMax, why);
}

bool isStagingName(std::string_view name) {
  const std::string_view prefix = kStagingName;
  if (name.size() != prefix.size() + 1 + kStagingTokenDigits || name.substr(0, prefix.size()) != prefix ||
      name[prefix.size()] != '-')
    return false;
  for (char c : name.substr(prefix.size() + 1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The journal: the magic, the staging directory, its slot count, the base
// name as its length and bytes, the sector counts, then the checksum of all
// that. One that ends early or whose checksum differs was cut off before the
// commit point.
std::string encodeJournal(const Journal& journal) {
  std::string text(kMagic);
  text += "staging " + journal.staging + "\n";
  text += "slots " + std::to_string(journal.slots) + "\n";
  text += "base " + std::to_string(journal.names.base.size()) + " " + journal.names.base + "\n";
  text += "sectors " + std::to_string(journal.names.sectorsX) + " " + std::to_string(journal.names.sectorsY) + "\n";
  return text + "end " + hex(checksumOf(text)) + "\n";
}

bool decodeJournal(std::string_view bytes, size_t nameMax, Journal* journal, std::string* why) {
  size_t at = 0;
  uint64_t slots = 0, baseLength = 0, sx = 0, sy = 0;
  const size_t stagingLength = sizeof kStagingName + kStagingTokenDigits;  // with the '-'
  if (!expect(bytes, &at, kMagic)) {
    *why = bytes.size() < kMagic.size() && kMagic.substr(0, bytes.size()) == bytes ? "it is incomplete"
                                                                                   : "it is not a journal of this tool";
    return false;
  }
  auto incomplete = [&] {
    *why = "it is incomplete";
    return false;
  };
  if (!expect(bytes, &at, "staging ") || bytes.size() <= at + stagingLength || bytes[at + stagingLength] != '\n')
    return incomplete();
  journal->staging = std::string(bytes.substr(at, stagingLength));
  at += stagingLength + 1;
  if (!expect(bytes, &at, "slots ") || !number(bytes, &at, '\n', &slots) || !expect(bytes, &at, "base ") ||
      !number(bytes, &at, ' ', &baseLength) || baseLength > bytes.size() - at || at + baseLength >= bytes.size() ||
      bytes[at + baseLength] != '\n')
    return incomplete();
  journal->names.base = std::string(bytes.substr(at, baseLength));
  at += baseLength + 1;
  if (!expect(bytes, &at, "sectors ") || !number(bytes, &at, ' ', &sx) || !number(bytes, &at, '\n', &sy))
    return incomplete();
  const std::string end = "end " + hex(checksumOf(bytes.substr(0, at))) + "\n";
  if (bytes.substr(at) != end) {
    *why = bytes.size() - at < end.size() ? "it is incomplete" : "its checksum does not match";
    return false;
  }
  if (!isStagingName(journal->staging)) {
    *why = "it names '" + journal->staging + "' as its staging directory";
    return false;
  }
  if (slots < 1 || slots > kMaxSlots || sx > UINT32_MAX || sy > UINT32_MAX ||
      sx * sy >= kMaxCommitFiles) {
    *why = "it claims " + std::to_string(sx) + " x " + std::to_string(sy) + " files in " + std::to_string(slots) +
           " slots";
    return false;
  }
  journal->slots = static_cast<uint32_t>(slots);
  journal->names.sectorsX = static_cast<uint32_t>(sx);
  journal->names.sectorsY = static_cast<uint32_t>(sy);
  std::string reason;
  if (!namesFit(journal->names, nameMax, &reason)) {
    *why = "it names '" + journal->names.base + "' (" + reason + ")";
    return false;
  }
  return true;
}
