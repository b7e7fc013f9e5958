/*
 * Reads one buffer past the samples and words a warning from what it finds, with no warning on a
 * failed read.
 */
#include "image/trailing_bytes.h"

#include <cstdint>

#include "platform/messages.h"

namespace {

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string trailingBytesWarning(InputFile& file) {
  constexpr uint64_t kLook = 4096;
  uint8_t after[kLook];
  const Result<uint64_t> read = file.readInto(after, kLook);
  if (!read.ok() || read.value() == 0) return "";
  const uint64_t n = read.value();
  uint64_t more = n;
  // With 10000 bytes left, n is 4096 and the size adds the 5904 beyond the buffer.
  if (file.regularSize() >= 0 && static_cast<uint64_t>(file.regularSize()) > file.position())
    more += static_cast<uint64_t>(file.regularSize()) - file.position();
  bool blank = more == n;
  for (uint64_t i = 0; blank && i < n; ++i) blank = isSpace(after[i]);
  if (blank) return "";
  // A full buffer from a file of unknown size gives only a lower bound.
  const bool counted = file.regularSize() >= 0 || n < kLook;
  return (counted ? decimal(more) : "at least " + decimal(more)) + (more == 1 ? " byte follows" : " bytes follow") +
         " the raster (another image, or a width or height smaller than meant); they are ignored";
}
