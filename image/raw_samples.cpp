/*
 * Holds a headerless sample file to sampleBytes * width * height bytes, first by its size and then
 * by what a read delivered. Both checks word their refusals through one helper, so the reasons
 * read alike.
 */
#include "image/raw_samples.h"

#include <string>

#include "platform/messages.h"

namespace {

std::string sizeReason(const RawFormat& format, const char* what, uint64_t size, uint32_t width, uint32_t height) {
  const uint64_t expected = uint64_t{format.sampleBytes} * width * height;
  return std::string(what) + " " + decimal(size) + " bytes, but " + format.name + " of the " + decimal(width) + " x " +
         decimal(height) + " vertex grid is exactly " + decimal(expected) + " bytes (" + decimal(format.sampleBytes) +
         " per vertex)";
}

}  // namespace

Status checkRawSize(const RawFormat& format, int64_t fileSize, uint32_t width, uint32_t height) {
  // The sign is tested first, so that a size of -1 is not cast to a huge unsigned number.
  if (fileSize < 0 || static_cast<uint64_t>(fileSize) == uint64_t{format.sampleBytes} * width * height) return {};
  return fail(FailureCode::kRefused, sizeReason(format, "file is", static_cast<uint64_t>(fileSize), width, height));
}

Status checkRawEnd(const RawFormat& format, InputFile& file, uint64_t got, uint32_t width, uint32_t height) {
  const uint64_t expected = uint64_t{format.sampleBytes} * width * height;
  uint8_t extra = 0;
  // Probes for a surplus byte after a full read alone; a short read has already failed, and its
  // `after` stays 0.
  const Result<uint64_t> read = got == expected ? file.readInto(&extra, 1) : Result<uint64_t>(uint64_t{0});
  if (!read.ok()) return fail(FailureCode::kRefused, "cannot read: " + read.failure().reason);
  const uint64_t after = read.value();
  if (got == expected && after == 0) return {};
  const bool regular = file.regularSize() >= 0;
  // With 12 bytes expected, 12 read and one more found, the reason says "more than 12 bytes"; 10
  // read gives "10 bytes".
  const char* what = after > 0 ? (regular ? "file is now more than" : "input is more than")
                               : (regular ? "file is now" : "input is");
  return fail(FailureCode::kRefused, sizeReason(format, what, got, width, height));
}
