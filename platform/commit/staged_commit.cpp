// A staged commit: every file in the staging directory, renamed into place,
// the header last, after the journal's commit record (the commit point).

#include <fcntl.h>

#include "platform/commit/commit_protocol.h"
#include "platform/commit/system_calls.h"

const FileSetCommit::Protocol& FileSetCommit::stagedProtocol() {
  static const Staged staged;
  return staged;
}

uint32_t FileSetCommit::Staged::slots(uint32_t asked) const {
  return asked < 1 ? 1 : asked > kMaxSlots ? kMaxSlots : asked;
}

Status FileSetCommit::Staged::prepare(FileSetCommit&, size_t*) const { return {}; }

int FileSetCommit::Staged::directoryOf(const FileSetCommit& set, size_t index) const {
  return set.slotDirectoryOf(index);
}

Result<UniqueFd> FileSetCommit::Staged::create(FileSetCommit& set, size_t index) const {
  const FinalName& final = set.finals_[index];
  // O_EXCL: never what appeared there since, nor through a link.
  return set.adopt(index, UniqueFd(sys::openAt(directoryOf(set, index), set.name(index).c_str(),
                                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                               final.replacesFile() ? final.mode : 0666)));
}

Status FileSetCommit::Staged::written(FileSetCommit&, size_t, const UniqueFd&) const { return {}; }

Status FileSetCommit::Staged::syncNames(FileSetCommit&) const { return {}; }

void FileSetCommit::Staged::removedStaged(FileSetCommit&) const {}

FileSetCommit::Committed FileSetCommit::Staged::putInPlace(FileSetCommit& set, size_t* links,
                                                          std::string* firstLink) const {
  set.phase_ = Phase::kJournaled;  // the commit record was the commit point
  size_t failed = kDirectory;
  const Status step = set.putInPlace(&failed, links, firstLink);
  if (!step.ok())
    return {Outcome::kCompletedLater, failed, fail(FailureCode::kCannotWrite, step.reason() + set.finishedLater())};
  return {};
}
