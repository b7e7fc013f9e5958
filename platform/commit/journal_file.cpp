/*
 * Opens a journal found by recovery and reads it in two stages: at most kMaxJournalBytes from its
 * start at once, then single records at their offsets. An entry that is not this user's own
 * journal still gives success, with the reason in `notOwn`; openJournal fails only when the first
 * look at the name does.
 */
#include "platform/commit/journal_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/commit/ownership.h"
#include "platform/commit/system_calls.h"
#include "platform/messages.h"

namespace recovery {

Status openJournal(int at, const char* name, const char* label, JournalFile* file, PendingJournal* pending) {
  struct statx entry;
  if (sys::statAt(at, name, &entry) != 0) return failErrno(errno, FailureCode::kCannotRead, errnoText());
  pending->present = true;
  pending->owner = entry.stx_uid;
  pending->ownerKnown = true;
  if (!S_ISREG(entry.stx_mode)) {  // a device is never opened, a link never followed
    file->notOwn = typeOf(entry.stx_mode);
    return {};
  }
  // The entry may have changed since statAt: O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a
  // FIFO from blocking the open.
  file->fd = UniqueFd(sys::openAt(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file->fd.fd() < 0) {
    file->notOwn = whyNotOpened(errno);
    return {};
  }
  struct stat st;
  if (::fstat(file->fd.fd(), &st) != 0) {
    file->notOwn = "cannot be examined: " + errnoText();
    return {};
  }
  // Taken again from the descriptor, since the name may now stand for another file than statAt
  // saw.
  pending->owner = st.st_uid;
  file->notOwn = whyNotOwn(st, S_IFREG);
  if (!S_ISREG(st.st_mode)) return {};
  file->size = static_cast<uint64_t>(st.st_size);
  char buffer[kMaxJournalBytes];
  size_t got = 0;
  while (got < sizeof buffer && got < file->size) {
    const ssize_t n = sys::read(file->fd.fd(), buffer + got, sizeof buffer - got, label);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (file->notOwn.empty()) file->notOwn = "cannot be read: " + errnoText();
      return {};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  file->head.assign(buffer, got);
  return {};
}

// pread leaves the descriptor's offset alone. Reaching the end early is still success, so a caller
// must check the size of `out`.
Status readAt(const JournalFile& file, uint64_t offset, size_t size, std::string* out) {
  out->assign(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(file.fd.fd(), out->data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno(errno, FailureCode::kCannotRead, errnoText());
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out->resize(got);
  return {};
}

bool readRecord(const JournalFile& file, uint64_t offset, uint64_t sum, RecordKind kind, uint64_t index,
                JournalRecord* record) {
  std::string bytes;
  // A record cut short by the file's end is refused by decodeRecord.
  return readAt(file, offset, kRecordBytes, &bytes).ok() && decodeRecord(bytes, sum, kind, index, record);
}

}  // namespace recovery
