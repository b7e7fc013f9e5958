#include "platform/commit/journal.h"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr std::string_view kMagic = "sectormap journal 2\n";
// A journal of new files made in place: another version that does not know
// it takes it for another tool's and leaves it alone.
constexpr std::string_view kMagicInPlace = "sectormap journal 3\n";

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

// Reads a journal's fields in order, noting whether a failure came from
// the bytes ending early (a journal cut off) or from bytes no journal has.
struct FieldReader {
  std::string_view text;
  size_t at = 0;
  bool ended = false;

  bool expect(std::string_view word) {
    const std::string_view rest = text.substr(at);
    if (rest.substr(0, word.size()) == word) {
      at += word.size();
      return true;
    }
    ended = rest.size() < word.size() && word.substr(0, rest.size()) == rest;
    return false;
  }
  // At most `digits` decimal digits ending in `end`, within 64 bits.
  bool number(char end, uint64_t* value, size_t digits = 12) {
    uint64_t v = 0;
    size_t i = at;
    bool fits = true;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - at < digits) {
      const uint64_t digit = static_cast<uint64_t>(text[i++] - '0');
      fits = fits && v <= (UINT64_MAX - digit) / 10;
      v = v * 10 + digit;
    }
    if (i >= text.size()) {  // at most `digits` digits, then the end
      ended = true;
      return false;
    }
    if (i == at || text[i] != end || !fits) return false;
    at = i + 1;
    *value = v;
    return true;
  }
  // `length` bytes followed by '\n'.
  bool bytes(size_t length, std::string* out) {
    if (text.size() - at <= length) {
      ended = true;
      return false;
    }
    if (text[at + length] != '\n') return false;
    *out = std::string(text.substr(at, length));
    at += length + 1;
    return true;
  }
};

// Takes the counts a journal gives, already checked in range, into `names`
// and `slots`; refused when the names they make do not fit the directory.
Status takeCounts(MapFileNames& names, uint32_t* slots, uint64_t slotCount, uint64_t sx, uint64_t sy, size_t nameMax) {
  *slots = static_cast<uint32_t>(slotCount);
  names.sectorsX = static_cast<uint32_t>(sx);
  names.sectorsY = static_cast<uint32_t>(sy);
  const Status fit = namesFit(names, nameMax);
  if (!fit.ok()) return fail(FailureCode::kRefused, "it names '" + names.base + "' (" + fit.reason() + ")");
  return {};
}

}  // namespace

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
// name as its length and bytes, the sector counts, for new files made in
// place the staged header's inode, then the checksum of all that. One that
// ends early or whose checksum differs was cut off before the commit point.
std::string encodeJournal(const Journal& journal) {
  std::string text(journal.newInPlace ? kMagicInPlace : kMagic);
  text += "staging " + journal.staging + "\n";
  text += "slots " + std::to_string(journal.slots) + "\n";
  text += "base " + std::to_string(journal.names.base.size()) + " " + journal.names.base + "\n";
  text += "sectors " + std::to_string(journal.names.sectorsX) + " " + std::to_string(journal.names.sectorsY) + "\n";
  if (journal.newInPlace) text += "header " + std::to_string(journal.headerInode) + "\n";
  return text + "end " + hex(checksumOf(text)) + "\n";
}

Result<Journal> decodeJournal(std::string_view bytes, size_t nameMax) {
  FieldReader in{bytes};
  Journal journal;
  uint64_t slots = 0, baseLength = 0, sx = 0, sy = 0;
  const size_t stagingLength = sizeof kStagingName + kStagingTokenDigits;  // with the '-'
  // The two magics differ only in their last digit, before the newline.
  const std::string_view kind = kMagicInPlace.substr(0, kMagicInPlace.size() - 1);
  journal.newInPlace = bytes.substr(0, kind.size()) == kind;
  if (!in.expect(journal.newInPlace ? kMagicInPlace : kMagic) || !in.expect("staging ") ||
      !in.bytes(stagingLength, &journal.staging) || !in.expect("slots ") || !in.number('\n', &slots) ||
      !in.expect("base ") || !in.number(' ', &baseLength) || !in.bytes(baseLength, &journal.names.base) ||
      !in.expect("sectors ") || !in.number(' ', &sx) || !in.number('\n', &sy) ||
      (journal.newInPlace && (!in.expect("header ") || !in.number('\n', &journal.headerInode, 20))))
    return in.ended ? Failure{FailureCode::kIncomplete, "it is incomplete"}
                    : Failure{FailureCode::kRefused, "it is not a journal of this tool"};
  const std::string end = "end " + hex(checksumOf(bytes.substr(0, in.at))) + "\n";
  const std::string_view rest = bytes.substr(in.at);
  if (rest != end)
    return rest.size() < end.size() && std::string_view(end).substr(0, rest.size()) == rest
               ? Failure{FailureCode::kIncomplete, "it is incomplete"}
               : Failure{FailureCode::kCorrupt, "its checksum does not match"};
  if (!isStagingName(journal.staging))
    return Failure{FailureCode::kRefused, "it names '" + journal.staging + "' as its staging directory"};
  if (slots < 1 || slots > kMaxSlots || sx > UINT32_MAX || sy > UINT32_MAX || sx * sy >= kMaxCommitFiles)
    return Failure{FailureCode::kRefused, "it claims " + std::to_string(sx) + " x " + std::to_string(sy) +
                                              " files in " + std::to_string(slots) + " slots"};
  if (Status taken = takeCounts(journal.names, &journal.slots, slots, sx, sy, nameMax); !taken.ok())
    return taken.failure();
  return journal;
}

namespace {

constexpr std::string_view kMagicIntent = "sectormap journal 4\n";

uint64_t mixed(uint64_t hash, uint64_t value) {
  for (int i = 0; i < 8; ++i) hash = (hash ^ ((value >> (8 * i)) & 0xff)) * 0x100000001b3u;
  return hash;
}

void putLe64(char* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint64_t le64(const char* in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
  return v;
}

uint64_t recordCheck(uint64_t sum, RecordKind kind, uint64_t index, const JournalRecord& r) {
  uint64_t hash = mixed(mixed(0xcbf29ce484222325u ^ sum, static_cast<uint64_t>(kind)), index);
  for (uint64_t v : {r.a, r.b, r.c, r.d}) hash = mixed(hash, v);
  return hash | 1;  // never 0: a record of zeros is no record
}

}  // namespace

std::string journalNameOf(const std::string& base, size_t nameMax) {
  const std::string plain = std::string(kJournalName) + "-" + base;
  if (plain.size() <= nameMax) return plain;
  return std::string(kJournalName) + "-#" + hex(checksumOf(base));
}

uint64_t loadableFileLimit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  const uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                                                    : uint64_t{1} << 40;
  const uint64_t limit = memory / kSectorBlockBytes + 1;
  return limit < kMaxCommitFiles ? limit : kMaxCommitFiles;
}

std::string encodeIntent(const SaveIntent& intent) {
  std::string text(kMagicIntent);
  text += std::string("kind ") + (intent.inPlace ? "in-place" : "staged") + "\n";
  text += "staging " + intent.staging + "\n";
  text += "slots " + std::to_string(intent.slots) + "\n";
  text += "base " + std::to_string(intent.names.base.size()) + " " + intent.names.base + "\n";
  text += "sectors " + std::to_string(intent.names.sectorsX) + " " + std::to_string(intent.names.sectorsY) + "\n";
  return text + "end " + hex(checksumOf(text)) + "\n";
}

Result<DecodedIntent> decodeIntent(std::string_view bytes, size_t nameMax, uint64_t maxFiles) {
  if (bytes.size() > kMaxJournalBytes) bytes = bytes.substr(0, kMaxJournalBytes);
  FieldReader in{bytes};
  DecodedIntent out;
  SaveIntent& intent = out.intent;
  uint64_t slots = 0, baseLength = 0, sx = 0, sy = 0;
  const size_t stagingLength = sizeof kStagingName + kStagingTokenDigits;
  bool kindRead = in.expect(kMagicIntent) && in.expect("kind ");
  if (kindRead) {  // the two kinds differ in their first letter
    intent.inPlace = in.text.substr(in.at, 1) == "i";
    kindRead = in.expect(intent.inPlace ? "in-place\n" : "staged\n");
  }
  if (!kindRead || !in.expect("staging ") || !in.bytes(stagingLength, &intent.staging) || !in.expect("slots ") ||
      !in.number('\n', &slots) || !in.expect("base ") || !in.number(' ', &baseLength) ||
      !in.bytes(baseLength, &intent.names.base) || !in.expect("sectors ") || !in.number(' ', &sx) ||
      !in.number('\n', &sy))
    return in.ended ? Failure{FailureCode::kIncomplete, "it is incomplete"}
                    : Failure{FailureCode::kRefused, "it is not a journal of this tool"};
  out.sum = checksumOf(bytes.substr(0, in.at));
  const std::string end = "end " + hex(out.sum) + "\n";
  const std::string_view rest = bytes.substr(in.at, end.size());
  if (rest != end)
    return rest.size() < end.size() && std::string_view(end).substr(0, rest.size()) == rest
               ? Failure{FailureCode::kIncomplete, "it is incomplete"}
               : Failure{FailureCode::kCorrupt, "its checksum does not match"};
  out.length = in.at + end.size();
  if (!isStagingName(intent.staging))
    return Failure{FailureCode::kRefused, "it names '" + intent.staging + "' as its staging directory"};
  if (slots < 1 || slots > kMaxSlots || sx > UINT32_MAX || sy > UINT32_MAX)
    return Failure{FailureCode::kRefused, "it claims " + std::to_string(sx) + " x " + std::to_string(sy) +
                                              " files in " + std::to_string(slots) + " slots"};
  // Refused at once: no map of more files could have been loaded to be saved.
  if (sx * sy >= maxFiles)
    return Failure{FailureCode::kRefused, "it names " + std::to_string(sx * sy + 1) +
                                              " files; a map that can be loaded here has at most " +
                                              std::to_string(maxFiles)};
  if (Status taken = takeCounts(intent.names, &intent.slots, slots, sx, sy, nameMax); !taken.ok())
    return taken.failure();
  return out;
}

std::string encodeRecord(uint64_t sum, RecordKind kind, uint64_t index, const JournalRecord& record) {
  std::string bytes(kRecordBytes, '\0');
  putLe64(&bytes[0], record.a);
  putLe64(&bytes[8], record.b);
  putLe64(&bytes[16], record.c);
  putLe64(&bytes[24], record.d);
  putLe64(&bytes[32], recordCheck(sum, kind, index, record));
  return bytes;
}

bool decodeRecord(std::string_view bytes, uint64_t sum, RecordKind kind, uint64_t index, JournalRecord* record) {
  if (bytes.size() != kRecordBytes) return false;
  JournalRecord r{le64(&bytes[0]), le64(&bytes[8]), le64(&bytes[16]), le64(&bytes[24])};
  if (le64(&bytes[32]) != recordCheck(sum, kind, index, r)) return false;
  *record = r;
  return true;
}
