/*
 * Carries one output file along one of two routes, chosen in create(): a temporary held by writer_
 * and renamed at commit(), or a descriptor that resolveOutputTarget() already opened. Both routes
 * share write() through fd_, which is borrowed from writer_ on the staged route and owned here on
 * the direct one. The calls run create(), write(), finish(), commit(); the flags record how far
 * the file has come, and discard() resets them.
 */
#include "platform/commit/staged_file.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/commit/output_target.h"
#include "platform/commit/system_calls.h"
#include "platform/interrupt.h"
#include "platform/messages.h"

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  // Only the direct descriptor is closed here; the staged one is writer_'s to close.
  if (direct_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  direct_ = false;
  staged_ = false;
  finished_ = false;
  inPlace_ = false;
  warnings_ = {};
  writer_.discard();
}

Status StagedFile::create(const std::string& path) {
  discard();
  Result<OutputTarget> target = resolveOutputTarget(path);
  if (!target.ok()) return target.status();
  if (target.value().inPlace.open()) {
    fd_ = target.value().inPlace.release();
    direct_ = true;
    return {};
  }
  Status created = writer_.createAt(target.value().directory.fd(), target.value().directoryText, target.value().name, &warnings_);
  if (!created.ok()) return created;
  path_ = path;
  fd_ = writer_.fd();
  staged_ = true;
  return {};
}

Status StagedFile::write(const void* data, size_t size) {
  if (fd_ < 0 || finished_) return fail(FailureCode::kCannotWrite, "file is not open");
  const char* bytes = static_cast<const char*>(data);
  for (;;) {
    // A FIFO or a pipe whose reader reads nothing holds a write until a
    // termination signal interrupts it.
    if (pendingSignal() != 0) return fail(FailureCode::kCannotWrite, interruptionReason(pendingSignal()));
    if (size == 0) return {};
    const ssize_t n = sys::write(fd_, bytes, size, nullptr);
    // Back to the signal check above: a termination signal ends the write, another interruption
    // only repeats it.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(FailureCode::kCannotWrite, std::strerror(errno));
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

Status StagedFile::finish() {
  if (fd_ < 0 || finished_) return fail(FailureCode::kCannotWrite, "file is not open");
  if (!direct_) {
    finished_ = true;
    return writer_.finish();
  }
  const int fd = fd_;
  // Cleared before the close, so that discard() cannot close the number again after a failure,
  // when it may already stand for another file.
  fd_ = -1;
  if (::close(fd) != 0) return fail(FailureCode::kCannotWrite, std::strerror(errno));
  return {};
}

Status StagedFile::commit(Warnings* warnings) {
  if (!finished_ && fd_ >= 0) {
    Status finished = finish();
    if (!finished.ok()) return finished;
  }
  if (direct_) {
    // Nothing is left to rename; with direct_ cleared, a second commit() fails with "nothing to
    // commit".
    direct_ = false;
    return {};
  }
  if (!staged_) return fail(FailureCode::kCannotWrite, "nothing to commit");
  staged_ = false;
  Status done = writer_.commit();
  // Copied before writer_ is discarded below, since failure() needs the answer afterwards.
  inPlace_ = writer_.inPlace();
  Warnings told = std::move(warnings_);
  warnings_ = {};
  if (writer_.replaced().link)
    told.add("'" + path_ + "' was a symbolic link; it was replaced by the new file, the link's target is untouched");
  // Whatever was put in place is worth telling, even beside a failure.
  warn(warnings, told);
  writer_.discard();
  fd_ = -1;
  return done;
}

Status writeFileSafely(const std::string& path, const void* data, size_t size, Warnings* warnings) {
  StagedFile file;
  if (Status created = file.create(path); !created.ok())
    return fail(FailureCode::kCannotWrite, "cannot create: " + created.reason());
  Status written = file.write(data, size);
  // The first failure skips the later steps, and the destructor of `file` then cleans up.
  if (written.ok()) written = file.finish();
  if (written.ok()) written = file.commit(warnings);
  if (written.ok()) return written;
  return fail(FailureCode::kCannotWrite, file.failure(written.reason()));
}
