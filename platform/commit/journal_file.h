#ifndef SECTORMAP_PLATFORM_COMMIT_JOURNAL_FILE_H_
#define SECTORMAP_PLATFORM_COMMIT_JOURNAL_FILE_H_

// Reading a journal that recovery finds: what stands at its name, its first
// bytes, and its records on demand. Nothing is written here.

#include <cstdint>
#include <string>

#include "platform/commit/journal.h"
#include "platform/commit/recovery.h"
#include "platform/commit/unique_fd.h"
#include "platform/failure.h"

namespace recovery {

// What stands at a journal's name: read no further than its first
// kMaxJournalBytes, the rest read on demand through `fd`.
struct JournalFile {
  std::string notOwn;  // why it is not this user's own journal; empty when it is
  std::string head;    // its first bytes, when it could be read
  uint64_t size = 0;
  UniqueFd fd;
};

/// Opens what stands at `name` in `at` (`label` names it to the system call
/// hook) and reads its first bytes, filling `pending` with its owner. A
/// failure of kind kNotFound when nothing is there, another when that cannot
/// be told; what it is when it is not this user's own journal is in
/// `file->notOwn`.
Status openJournal(int at, const char* name, const char* label, JournalFile* file, PendingJournal* pending);

/// `size` bytes at `offset` of the journal; fewer where it ends.
Status readAt(const JournalFile& file, uint64_t offset, size_t size, std::string* out);

/// True when the journal holds record `index` of `kind` at `offset`, written
/// for the intent whose checksum is `sum`; it goes to `record`.
bool readRecord(const JournalFile& file, uint64_t offset, uint64_t sum, RecordKind kind, uint64_t index,
                JournalRecord* record);

}  // namespace recovery

#endif  // SECTORMAP_PLATFORM_COMMIT_JOURNAL_FILE_H_
