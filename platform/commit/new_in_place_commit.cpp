// A new map made in place, where none of its names is taken: the sector
// files made unnamed and given their final names once written and recorded
// in the journal; only the header is staged, and its rename is the commit
// point (there was no map before it).

#include <cassert>
#include <cerrno>
#include <utility>

#include "platform/commit/commit_protocol.h"
#include "platform/commit/ownership.h"
#include "platform/commit/system_calls.h"
#include "platform/messages.h"

const FileSetCommit::Protocol& FileSetCommit::newInPlaceProtocol() {
  static const NewInPlace newInPlace;
  return newInPlace;
}

// The sector files need no staging slots.
uint32_t FileSetCommit::NewInPlace::slots(uint32_t) const { return 1; }

Status FileSetCommit::NewInPlace::prepare(FileSetCommit& set, size_t* failed) const {
  const Status ready = set.stageHeaderAhead();
  if (!ready.ok()) *failed = set.names_.count() - 1;
  return ready;
}

int FileSetCommit::NewInPlace::directoryOf(const FileSetCommit& set, size_t index) const {
  if (index + 1 < set.names_.count()) return set.lock_.fd();
  return set.slotDirectoryOf(index);
}

Result<UniqueFd> FileSetCommit::NewInPlace::create(FileSetCommit& set, size_t index) const {
  if (index + 1 == set.names_.count()) {
    assert(set.header_.open());
    return std::move(set.header_);
  }
  // A file has no name until it is written and recorded (written()): so
  // whatever a crash leaves under one of its names the journal knows, or it
  // is not this save's.
  return set.adopt(index, UniqueFd(sys::openUnnamed(set.lock_.fd(), 0666, set.name(index).c_str())));
}

Status FileSetCommit::NewInPlace::written(FileSetCommit& set, size_t index, const UniqueFd& entry) const {
  if (index + 1 == set.names_.count()) return {};
  const std::string fileName = set.name(index);
  // Recorded as written, then named: the next run removes what stands at
  // the name only while it is still this file, unchanged.
  const Result<JournalRecord> made = fileRecordOf(entry.fd());
  if (!made.ok()) return fail(FailureCode::kCannotWrite, made.failure().reason);
  set.made_[index] = made.value();
  const Status recorded = set.record(RecordKind::kFile, index, set.made_[index]);
  if (!recorded.ok()) return recorded;
  if (sys::linkUnnamed(entry.fd(), set.lock_.fd(), fileName.c_str()) != 0)
    return fail(FailureCode::kCannotWrite, errno == EEXIST ? "a file appeared under its name during the save"
                                                           : errnoText());
  set.staged_[index] = kNamed;
  return {};
}

Status FileSetCommit::NewInPlace::syncNames(FileSetCommit& set) const {
  // The names of the files made in place are on disk before the header's.
  if (sys::syncDirectory(set.lock_.fd(), set.dir_.c_str()) != 0)
    return fail(FailureCode::kCannotWrite, "cannot sync directory " + quoted(set.dir_) + ": " + errnoText());
  return {};
}

void FileSetCommit::NewInPlace::removedStaged(FileSetCommit& set) const {
  // The files made in place are gone before the journal that names them.
  sys::syncDirectory(set.lock_.fd(), set.dir_.c_str());
}

FileSetCommit::Committed FileSetCommit::NewInPlace::putInPlace(FileSetCommit& set, size_t*, std::string*) const {
  const Status step = set.putHeaderInPlace();  // the commit point
  if (!step.ok()) return set.giveUp(set.names_.count() - 1, step);
  return {};
}
