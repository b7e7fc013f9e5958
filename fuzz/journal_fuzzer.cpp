// Reads fuzzed bytes as the journal a save leaves in a map's directory, which
// another user may have put there. What decodes must be one map's files of
// plain names that fit, with a staging name a run gives, and must read back
// the same from its own encoding.
//
// Input: the bytes of the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/commit/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Result<Journal> decoded = decodeJournal(bytes, 255);
  if (!decoded.ok()) return 0;
  const Journal& journal = decoded.value();
  if (!isStagingName(journal.staging) || journal.slots < 1 || journal.slots > kMaxSlots ||
      journal.names.count() > kMaxCommitFiles || !namesFit(journal.names, 255).ok())
    std::abort();
  const Result<Journal> again = decodeJournal(encodeJournal(journal), 255);
  if (!again.ok()) std::abort();
  const Journal& read = again.value();
  if (read.staging != journal.staging || read.slots != journal.slots || read.names.base != journal.names.base ||
      read.names.sectorsX != journal.names.sectorsX || read.names.sectorsY != journal.names.sectorsY ||
      read.newInPlace != journal.newInPlace || read.headerInode != journal.headerInode)
    std::abort();
  return 0;
}
