/*
 * Finishes or undoes a save whose files were all written to a staging directory, either directly
 * or spread over numbered slot directories. A committed save has its remaining files checked,
 * renamed into place and the directory synced; then, as for an uncommitted one, the staged files
 * still there are unlinked and the emptied directories removed. The Staging passed along carries
 * the open directory and whether it was proved this user's own, which limits what each step may
 * touch. A refusal to act comes back as success with a reason in `ignored`, so callers must look
 * at both.
 */
#include "platform/commit/settle.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/commit/parallel_renames.h"
#include "platform/commit/system_calls.h"
#include "platform/messages.h"

namespace recovery {

namespace {

std::string leftStaging(const std::string& name, const std::string& dir, const std::string& header,
                        const std::string& why) {
  return "left " + quoted(name) + " in " + quoted(dir) + " as it is: " + why +
         ", so it cannot be proved what the interrupted save of " + quoted(header) +
         " staged; look inside before removing it";
}

// The slot directories of the proved staging directory (the directory itself
// where it has one slot) in `slots`, -1 for each that is not this user's
// own; why the first of those is not, empty when none is.
std::string openSlots(const Staging& staging, uint32_t count, std::vector<UniqueFd>* slots) {
  std::string why;
  if (count <= 1) {
    // A duplicate, so that the vector can close its descriptor without closing the one `staging`
    // owns.
    slots->emplace_back(::fcntl(staging.fd.fd(), F_DUPFD_CLOEXEC, 0));
    return why;
  }
  for (uint32_t s = 0; s < count; ++s) {
    const Result<int> slot = openOwnDirectory(staging.fd.fd(), std::to_string(s).c_str());
    // A slot that fails to open still takes a place, so that the index stays the slot number: with
    // slot 1 of three missing, the vector holds a descriptor, -1 and a descriptor.
    slots->emplace_back(slot.ok() ? slot.value() : -1);
    // A missing slot is no fault, since an earlier settling may already have removed it.
    if (!slot.ok() && slot.failure().code != FailureCode::kNotFound && why.empty())
      why = "its slot " + quoted(std::to_string(s)) + " is " + slot.failure().reason;
  }
  return why;
}

}  // namespace

Status removeStaging(int dirFd, const std::string& dir, const SaveIntent& intent, Staging& staging, uint64_t first,
                     uint64_t end, Warnings* warnings) {
  const std::string header = intent.names.header();
  // Nothing open means either that the directory is gone, which needs no word, or that it was
  // refused, which is told.
  if (staging.fd.fd() < 0) {
    if (!staging.notProved.empty()) warn(warnings, leftStaging(intent.staging, dir, header, "it is " + staging.notProved));
    return {};
  }
  std::string why;
  if (staging.proved) {
    std::vector<UniqueFd> slots;
    why = openSlots(staging, intent.slots, &slots);
    for (uint64_t i = first; i < end; ++i) {
      if (pendingSignal() != 0) return interrupted();
      const int slot = slots[intent.slots <= 1 ? 0 : slotOf(i, intent.slots)].fd();
      if (slot < 0) continue;
      const std::string name = intent.names.name(i);
      struct stat st;
      // A file that cannot be examined is passed over without a word here; if it is still there,
      // its directory is not empty and the removal below reports that.
      if (::fstatat(slot, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string notOwn = whyNotOwnStaged(st);
      if (!notOwn.empty()) {
        // The first reason found is kept through all later steps, because a file left here is also
        // what makes the removal of its slot and of the staging directory fail.
        if (why.empty()) why = quoted(name) + " in it is " + notOwn;
        continue;
      }
      if (sys::unlinkAt(slot, name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(FailureCode::kCannotWrite, "cannot remove the staged " + quoted(name) + ": " + errnoText());
    }
    // Slots go before the directory that holds them, which could not be removed otherwise. With
    // one slot the files lie in the staging directory itself and there is nothing to remove here.
    if (intent.slots > 1) {
      for (uint32_t s = 0; s < intent.slots; ++s) {
        if (slots[s].fd() < 0) continue;
        const std::string slot = std::to_string(s);
        if (sys::unlinkAt(staging.fd.fd(), slot.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && why.empty())
          why = "its slot " + quoted(slot) + " holds what the save did not stage there";
      }
    }
  } else if (!staging.notProved.empty()) {
    why = "it is " + staging.notProved;
  }
  // rmdir: a directory that holds anything stays.
  if (sys::unlinkAt(dirFd, intent.staging.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && why.empty())
    why = "it holds what the save did not stage there";
  // Leftovers cost a warning, not a failure: the save itself is settled by now.
  if (!why.empty()) warn(warnings, leftStaging(intent.staging, dir, header, why));
  return {};
}

// Works in two passes so that a refusal comes before anything has moved. It can be repeated after
// an interruption: if files 0 to 2 of 5 were renamed before a kill, the next run finds only 3 and
// 4 staged, checks those, and takes ENOENT for the others as already done.
Status finishStaged(int dirFd, const std::string& dir, const SaveIntent& intent, Staging& staging,
                    std::string* ignored) {
  if (staging.fd.fd() < 0 && staging.notProved.empty()) return {};  // gone: every file was put in place
  if (!staging.proved) {
    *ignored = "its staging directory " + quoted(intent.staging) + " is " + staging.notProved;
    return {};
  }
  std::vector<UniqueFd> slots;
  const std::string notOwn = openSlots(staging, intent.slots, &slots);
  if (!notOwn.empty()) {
    *ignored = "its staging directory " + quoted(intent.staging) + ": " + notOwn;
    return {};
  }
  const uint64_t count = intent.names.count();
  for (uint64_t i = 0; i < count; ++i) {  // every file checked before any is moved
    if (pendingSignal() != 0) return interrupted();
    const int slot = slots[slotOf(i, intent.slots)].fd();
    // A slot that is gone has no files left to move, so its names are passed over in both passes.
    if (slot < 0) continue;
    const std::string name = intent.names.name(i);
    struct stat st;
    if (::fstatat(slot, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // put in place before the interruption
      return fail(FailureCode::kCannotWrite, "cannot examine the staged " + quoted(name) + ": " + errnoText());
    }
    const std::string notOwn = whyNotOwnStaged(st);
    if (!notOwn.empty()) {
      *ignored = "its staged " + quoted(name) + " is " + notOwn;
      return {};
    }
  }
  // As the commit itself does: many at once, the header last.
  uint64_t failed = 0;
  const Status placed = putAllInPlace(count, [&](uint64_t i) -> Status {
    // Stopping between renames leaves the map a mix of two saves until a later run completes the
    // rest.
    if (pendingSignal() != 0) return interrupted();
    const int slot = slots[slotOf(i, intent.slots)].fd();
    if (slot < 0) return {};
    const std::string name = intent.names.name(i);
    if (sys::renameAt(slot, name.c_str(), dirFd, name.c_str()) != 0 && errno != ENOENT)
      return fail(FailureCode::kCannotWrite, "cannot put " + quoted(name) + " in place (" + errnoText() +
                                                 "); once it can be replaced, the next load or save of " +
                                                 quoted(intent.names.header()) + " there finishes it");
    return {};
  }, &failed);
  if (!placed.ok()) return placed;
  // The renames must be on disk before the caller starts removing the staging directory.
  if (sys::syncDirectory(dirFd, dir.c_str()) != 0)
    return fail(FailureCode::kCannotWrite, "cannot sync the directory: " + errnoText());
  return {};
}

Status settleStaged(int dirFd, const std::string& dir, const SaveIntent& intent, bool committed, Staging& staging,
                    Settled* settled, std::string* ignored, Warnings* warnings) {
  const uint64_t count = intent.names.count();
  if (committed) {
    const Status finished = finishStaged(dirFd, dir, intent, staging, ignored);
    // `settled` is left untouched when nothing was acted on, and the staging directory keeps its
    // files.
    if (!finished.ok() || !ignored->empty()) return finished;
    *settled = Settled::kFinished;
    // After a finished save the renames have emptied the staging directory, so the full range
    // normally finds no file and only directories go; for an undone save the same range deletes
    // the staged files.
    return removeStaging(dirFd, dir, intent, staging, 0, count, warnings);
  }
  *settled = Settled::kUndone;
  return removeStaging(dirFd, dir, intent, staging, 0, count, warnings);
}

}  // namespace recovery
