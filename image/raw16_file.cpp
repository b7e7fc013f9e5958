#include "image/raw16_file.h"

#include <bit>
#include <vector>

#include "image/whole_picture.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/staged_file.h"

namespace {

// The samples are kept in memory in the file's byte order.
static_assert(std::endian::native == std::endian::little, "RAW16 samples are read and written as they lie");

std::string sizeReason(const char* what, uint64_t size, uint32_t width, uint32_t height) {
  const uint64_t expected = 2 * uint64_t{width} * height;
  return std::string(what) + " " + decimal(size) + " bytes, but a RAW16 heightmap of the " + decimal(width) + " x " +
         decimal(height) + " vertex grid is exactly " + decimal(expected) + " bytes (2 per vertex)";
}

}  // namespace

Status readRaw16Rows(InputFile& file, uint32_t width, uint32_t height, const RowSink& sink) {
  const uint64_t count = uint64_t{width} * height;
  const int64_t fileSize = file.regularSize();
  if (fileSize >= 0 && static_cast<uint64_t>(fileSize) != 2 * count) {
    return fail(FailureCode::kRefused, sizeReason("file is", static_cast<uint64_t>(fileSize), width, height));
  }
  const Result<KeptRows> began = sink.begin(PictureShape{width, height, 0});
  if (!began.ok()) return began.status();
  const KeptRows kept = began.value();
  std::vector<uint16_t> row(width);
  std::string why;
  uint64_t got = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const int64_t n = file.readInto(row.data(), 2 * uint64_t{width}, &why);
    if (n < 0) return fail(FailureCode::kRefused, "cannot read: " + why);
    got += static_cast<uint64_t>(n);
    if (static_cast<uint64_t>(n) < 2 * uint64_t{width}) break;
    if (y >= kept.firstRow && y < kept.endRow) {
      SampleRow r;
      r.heights = row.data();
      sink.row(y, r);
    }
  }
  // A pipe, or a file that changed since it was opened, is measured by what
  // it delivers: exactly the samples, and nothing after them.
  uint8_t extra = 0;
  const int64_t after = got == 2 * count ? file.readInto(&extra, 1, &why) : 0;
  if (after < 0) return fail(FailureCode::kRefused, "cannot read: " + why);
  if (got != 2 * count || after > 0) {
    const char* what = after > 0 ? (fileSize >= 0 ? "file is now more than" : "input is more than")
                                 : (fileSize >= 0 ? "file is now" : "input is");
    return fail(FailureCode::kRefused, sizeReason(what, got, width, height));
  }
  return {};
}

Status readRaw16(Gray16Image& image, const std::string& path, uint32_t width, uint32_t height) {
  InputFile file;
  std::string why;
  if (!file.open(path, &why)) return fail(FailureCode::kRefused, "cannot open: " + why);
  image = Gray16Image{};
  Gray16Image read;
  if (Status rows = readRaw16Rows(file, width, height, wholeGray16Sink(read)); !rows.ok()) return rows;
  image = std::move(read);
  return {};
}

Status writeRaw16(const Gray16Image& image, const std::string& path, std::string* warning) {
  if (Status counted = checkSampleCount(image); !counted.ok()) return counted;
  const uint64_t count = uint64_t{image.width} * image.height;
  StagedFile file;
  if (Status created = file.create(path); !created.ok())
    return fail(FailureCode::kCannotWrite, "cannot create: " + created.reason());
  Status written = file.write(image.samples.data(), 2 * count);
  if (written.ok()) written = file.commit(warning);
  if (!written.ok()) {
    return fail(FailureCode::kCannotWrite, file.failure(written.reason()));
  }
  return {};
}
