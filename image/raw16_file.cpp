#include "image/raw16_file.h"

#include <bit>
#include <vector>

#include "image/raw_samples.h"
#include "image/whole_picture.h"
#include "platform/input_file.h"
#include "platform/commit/staged_file.h"

namespace {

// The samples are kept in memory in the file's byte order.
static_assert(std::endian::native == std::endian::little, "RAW16 samples are read and written as they lie");

}  // namespace

Status readRaw16Rows(InputFile& file, uint32_t width, uint32_t height, const RowSink& sink) {
  if (Status size = checkRawSize(kRaw16Samples, file.regularSize(), width, height); !size.ok()) return size;
  const Result<KeptRows> began = sink.begin(PictureShape{width, height, 0});
  if (!began.ok()) return began.status();
  const KeptRows kept = began.value();
  std::vector<uint16_t> row(width);
  uint64_t got = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const Result<uint64_t> n = file.readInto(row.data(), 2 * uint64_t{width});
    if (!n.ok()) return fail(FailureCode::kRefused, "cannot read: " + n.failure().reason);
    got += n.value();
    if (n.value() < 2 * uint64_t{width}) break;
    if (y >= kept.firstRow && y < kept.endRow) {
      SampleRow r;
      r.heights = row.data();
      sink.row(y, r);
    }
  }
  return checkRawEnd(kRaw16Samples, file, got, width, height);
}

Status readRaw16(Gray16Image& image, const std::string& path, uint32_t width, uint32_t height) {
  return readWholeFile(image, path, [width, height](InputFile& file, const RowSink& sink) {
    return readRaw16Rows(file, width, height, sink);
  });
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
