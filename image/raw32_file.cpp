#include "image/raw32_file.h"

#include <bit>
#include <vector>

#include "image/raw_samples.h"
#include "platform/input_file.h"
#include "platform/commit/staged_file.h"

namespace {

// The samples are kept in memory in the file's byte order.
static_assert(std::endian::native == std::endian::little, "R32 samples are read and written as they lie");

}  // namespace

Status readRaw32(FloatImage& image, const std::string& path, uint32_t width, uint32_t height) {
  image = FloatImage{};
  InputFile file;
  if (Status opened = file.open(path); !opened.ok()) return fail(FailureCode::kRefused, "cannot open: " + opened.reason());
  if (Status size = checkRawSize(kR32Samples, file.regularSize(), width, height); !size.ok()) return size;
  const uint64_t count = uint64_t{width} * height;
  std::vector<float> samples(count);
  const Result<uint64_t> n = file.readInto(samples.data(), 4 * count);
  if (!n.ok()) return fail(FailureCode::kRefused, "cannot read: " + n.failure().reason);
  if (Status end = checkRawEnd(kR32Samples, file, n.value(), width, height); !end.ok()) return end;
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
  if (!written.ok()) return fail(FailureCode::kCannotWrite, file.failure(written.reason()));
  return {};
}
