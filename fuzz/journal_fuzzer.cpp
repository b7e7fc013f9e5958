// Reads fuzzed bytes as a journal a save leaves in a map's directory, which
// another user may have put there: a map's journal (its intent, then its
// records) or one of the form earlier versions wrote. What decodes must be
// one map's files of plain names that fit, no more than the limit allows,
// with a staging name a run gives, and must read back the same from its own
// encoding; a record must read back only where it was written.
//
// Input: the bytes of the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/commit/journal.h"

namespace {

constexpr uint64_t kLimit = 1u << 20;

void checkIntent(std::string_view bytes) {
  const Result<DecodedIntent> decoded = decodeIntent(bytes, 255, kLimit);
  if (!decoded.ok()) return;
  const DecodedIntent& d = decoded.value();
  const SaveIntent& intent = d.intent;
  if (!isStagingName(intent.staging) || intent.slots < 1 || intent.slots > kMaxSlots ||
      intent.names.count() > kLimit || !namesFit(intent.names, 255).ok() || d.length > bytes.size() ||
      d.length > kMaxJournalBytes)
    std::abort();
  const std::string again = encodeIntent(intent);
  if (again != bytes.substr(0, d.length)) std::abort();
  // Each whole record after the intent, read as a file's record of its index.
  for (uint64_t at = d.fileRecord(0), index = 0; at + kRecordBytes <= bytes.size(); at += kRecordBytes, ++index) {
    JournalRecord record;
    if (!decodeRecord(bytes.substr(at, kRecordBytes), d.sum, RecordKind::kFile, index, &record)) continue;
    if (encodeRecord(d.sum, RecordKind::kFile, index, record) != bytes.substr(at, kRecordBytes)) std::abort();
    if (decodeRecord(bytes.substr(at, kRecordBytes), d.sum, RecordKind::kFile, index + 1, &record)) std::abort();
  }
}

void checkEarlierForm(std::string_view bytes) {
  const Result<Journal> decoded = decodeJournal(bytes, 255);
  if (!decoded.ok()) return;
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkIntent(bytes);
  checkEarlierForm(bytes);
  return 0;
}
