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

// Settles a journal of an earlier version (kJournalName), this user's own
// and complete. Its staging directory was not recorded: a staged save past
// its commit point is finished as that version did, the directories it
// leaves removed only when empty; the new files of a save made in place
// that it did not commit cannot be told from files put there since, and stay.
Status settleEarlier(int dirFd, const std::string& dir, const Journal& journal, Settled* settled,
                     std::string* ignored, Warnings* warnings) {
  const SaveIntent intent{journal.newInPlace, journal.staging, journal.slots, journal.names};
  Staging staging = openStaging(dirFd, journal.staging, nullptr);
  if (!staging.notProved.empty()) {
    *ignored = "its staging directory " + quoted(journal.staging) + " is " + staging.notProved;
    return {};
  }
  staging.proved = staging.fd.fd() >= 0;  // proved as that version proved it
  if (!journal.newInPlace) {
    const Status finished = finishStaged(dirFd, dir, intent, staging, ignored);
    if (!finished.ok() || !ignored->empty()) return finished;
    *settled = Settled::kFinished;
    staging.proved = false;  // its directories go only when empty
    return removeStaging(dirFd, dir, intent, staging, 0, 0, warnings);
  }
  const std::string header = journal.names.header();
  struct stat st;
  const bool made = ::fstatat(dirFd, header.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                    static_cast<uint64_t>(st.st_ino) == journal.headerInode;
  if (made) {
    *settled = Settled::kFinished;
    staging.proved = false;
    return removeStaging(dirFd, dir, intent, staging, 0, 0, warnings);
  }
  *settled = Settled::kUndone;
  warn(warnings, "an interrupted save of " + quoted(header) + " by an earlier version in " + quoted(dir) +
                     " was not finished: the files it made under the names of that map" +
                     (staging.fd.fd() >= 0 ? " and " + quoted(journal.staging) : "") +
                     " are left as they are, since that version recorded too little to tell them from files put "
                     "there since; remove them unless they are files you want");
  return {};
}

}  // namespace recovery
