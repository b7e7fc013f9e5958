/*
 * Settles an interrupted save whose new files were written straight under their final names while
 * only the header waited in the staging directory. Where that header now is, together with the
 * commit record, decides between finishing and undoing. Undoing walks the journal's file records
 * in batches, unlinks each file that still matches its record, syncs the directory and only then
 * clears the staging directory. Finishing has nothing left to move and goes straight to that last
 * step.
 */
#include "platform/commit/settle.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/commit/system_calls.h"
#include "platform/messages.h"

namespace recovery {

namespace {

// Removes the new files an uncommitted save made in place that are still
// the files it recorded; tells those it leaves.
Status removeMadeInPlace(int dirFd, const std::string& dir, const JournalFile& file, const DecodedIntent& decoded,
                         uint64_t device, Warnings* warnings) {
  const SaveIntent& intent = decoded.intent;
  // The header is the last name and is not made in place, so the walk stops one short: with 5
  // names it covers 0 to 3.
  const uint64_t sectors = intent.names.count() - 1;
  // Bounds the memory a large map needs: 2500 sectors are read as 1024, 1024 and 452 records.
  constexpr uint64_t kBatch = 1024;
  uint64_t left = 0;
  std::string firstLeft, why;
  std::string bytes;
  for (uint64_t start = 0; start < sectors; start += kBatch) {
    const uint64_t n = std::min(kBatch, sectors - start);
    const Status read = readAt(file, decoded.fileRecord(start), n * kRecordBytes, &bytes);
    if (!read.ok()) return fail(FailureCode::kCannotWrite, "cannot read its journal: " + read.reason());
    for (uint64_t k = 0; k < n; ++k) {
      if (pendingSignal() != 0) return interrupted();
      JournalRecord record;
      // The read may return fewer bytes than asked for. With ten and a half records in the buffer,
      // k = 10 needs eleven, so that index and the later ones of the batch count as unrecorded.
      if ((k + 1) * kRecordBytes > bytes.size() ||
          !decodeRecord(std::string_view(bytes).substr(k * kRecordBytes, kRecordBytes), decoded.sum,
                        RecordKind::kFile, start + k, &record))
        continue;  // never made under its name: whatever is there is not this save's
      const std::string name = intent.names.name(start + k);
      struct statx st;
      if (sys::statAt(dirFd, name.c_str(), &st) != 0) {
        // Also what an undo finds when an earlier one was stopped halfway, so it can be run again
        // from the start.
        if (errno == ENOENT) continue;
        return fail(FailureCode::kCannotWrite, "cannot examine " + quoted(name) + ": " + errnoText());
      }
      const std::string notMade = whyNotRecordedFile(st, record, device);
      if (!notMade.empty()) {
        // Only the first file left is named and the rest are counted: with three left, the warning
        // names one "and 2 other files".
        if (left++ == 0) {
          firstLeft = name;
          why = notMade;
        }
        continue;
      }
      if (sys::unlinkAt(dirFd, name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(FailureCode::kCannotWrite, "cannot remove " + quoted(name) + ": " + errnoText());
    }
  }
  if (left > 0)
    warn(warnings, "left " + quoted(firstLeft) + (left > 1 ? " and " + std::to_string(left - 1) + " other files" : "") +
                       " in " + quoted(dir) + " as " + (left > 1 ? "they are" : "it is") +
                       ": the interrupted save of " + quoted(intent.names.header()) + " made " +
                       (left > 1 ? "files under their names, but these are" : "a file under that name, but this is") +
                       " not what it wrote (" + why + "); the save was undone without " +
                       (left > 1 ? "them" : "it"));
  return {};
}

}  // namespace

Status settleNewInPlace(int dirFd, const std::string& dir, const JournalFile& file, const DecodedIntent& decoded,
                        const JournalRecord* dirRecord, const JournalRecord* commit, Staging& staging,
                        Settled* settled, Warnings* warnings) {
  const SaveIntent& intent = decoded.intent;
  const uint64_t count = intent.names.count();
  // A new map made in place is committed once its staged header has left
  // the staging directory: the header's rename is the commit point.
  bool headerStaged = commit == nullptr;
  // With a commit record but no proved staging directory, headerStaged stays false and the save
  // counts as finished.
  if (commit != nullptr && staging.proved) {
    struct stat st;
    const std::string header = intent.names.header();
    // The name alone is not enough: a file of another inode there is not the header the commit
    // record tells of.
    headerStaged = ::fstatat(staging.fd.fd(), header.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   static_cast<uint64_t>(st.st_ino) == commit->a;
  }
  if (!headerStaged) {
    *settled = Settled::kFinished;
    return removeStaging(dirFd, dir, intent, staging, count - 1, count, warnings);
  }
  *settled = Settled::kUndone;
  // Without a directory record there is no device to compare the files with, so none is removed.
  if (dirRecord != nullptr) {
    const Status removed = removeMadeInPlace(dirFd, dir, file, decoded, dirRecord->a, warnings);
    if (!removed.ok()) return removed;
    // The removals must be on disk before the staging directory goes; a failure here leaves that
    // directory standing.
    if (sys::syncDirectory(dirFd, dir.c_str()) != 0)
      return fail(FailureCode::kCannotWrite, "cannot sync the directory: " + errnoText());
  }
  return removeStaging(dirFd, dir, intent, staging, count - 1, count, warnings);
}

}  // namespace recovery
