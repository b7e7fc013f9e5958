#include "image/raw32_file.h"

#include <bit>
#include <vector>

#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/staged_file.h"

namespace {

// The samples are kept in memory in the file's byte order.
static_assert(std::endian::native == std::endian::little, "R32 samples are read and written as they lie");

std::string sizeReason(const char* what, uint64_t size, uint32_t width, uint32_t height) {
  const uint64_t expected = 4 * uint64_t{width} * height;
  return std::string(what) + " " + decimal(size) + " bytes, but an R32 heightmap of the " + decimal(width) + " x " +
         decimal(height) + " vertex grid is exactly " + decimal(expected) + " bytes (4 per vertex)";
}

}  // namespace

Status readRaw32(FloatImage& image, const std::string& path, uint32_t width, uint32_t height) {
  image = FloatImage{};
  InputFile file;
  std::string why;
  if (!file.open(path, &why)) return fail(FailureCode::kRefused, "cannot open: " + why);
  const uint64_t count = uint64_t{width} * height;
  const int64_t fileSize = file.regularSize();
  if (fileSize >= 0 && static_cast<uint64_t>(fileSize) != 4 * count) {
    return fail(FailureCode::kRefused, sizeReason("file is", static_cast<uint64_t>(fileSize), width, height));
  }
  std::vector<float> samples(count);
  const int64_t n = file.readInto(samples.data(), 4 * count, &why);
  if (n < 0) return fail(FailureCode::kRefused, "cannot read: " + why);
  // A pipe, or a file that changed since it was opened, is measured by what
  // it delivers: exactly the samples, and nothing after them.
  uint8_t extra = 0;
  const int64_t after = static_cast<uint64_t>(n) == 4 * count ? file.readInto(&extra, 1, &why) : 0;
  if (after < 0) return fail(FailureCode::kRefused, "cannot read: " + why);
  if (static_cast<uint64_t>(n) != 4 * count || after > 0) {
    const char* what = after > 0 ? (fileSize >= 0 ? "file is now more than" : "input is more than")
                                 : (fileSize >= 0 ? "file is now" : "input is");
    return fail(FailureCode::kRefused, sizeReason(what, static_cast<uint64_t>(n), width, height));
  }
  startFloatImage(image, width, height, FloatCrop{});
  image.samples = std::move(samples);
  return {};
}

Status writeRaw32(const FloatImage& image, const std::string& path, std::string* warning) {
  if (Status whole = checkWholeImage(image); !whole.ok()) return whole;
  const uint64_t count = uint64_t{image.width} * image.height;
  StagedFile file;
  if (Status created = file.create(path); !created.ok())
    return fail(FailureCode::kCannotWrite, "cannot create: " + created.reason());
  Status written = file.write(image.samples.data(), 4 * count);
  if (written.ok()) written = file.commit(warning);
  if (!written.ok()) {
    return fail(FailureCode::kCannotWrite, "cannot write: " + written.reason());
  }
  return {};
}
