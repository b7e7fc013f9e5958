#include "image/raw32_file.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "image/raw_samples.h"
#include "image/whole_picture.h"
#include "platform/input_file.h"
#include "platform/staged_file.h"

namespace {

// The samples are kept in memory in the file's byte order.
static_assert(std::endian::native == std::endian::little, "R32 samples are read and written as they lie");

}  // namespace

Status readRaw32Rows(InputFile& file, uint32_t width, uint32_t height, const RowSink& sink) {
  if (Status size = checkRawSize(kR32Samples, file.regularSize(), width, height); !size.ok()) return size;
  const Result<KeptRows> began = sink.begin(PictureShape{width, height, 0});
  if (!began.ok()) return began.status();
  const KeptRows kept = began.value();
  std::vector<float> row(width);
  std::vector<double> values(kept.endColumn);
  uint64_t got = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const Result<uint64_t> n = file.readInto(row.data(), 4 * uint64_t{width});
    if (!n.ok()) return fail(FailureCode::kRefused, "cannot read: " + n.failure().reason);
    got += n.value();
    if (n.value() < 4 * uint64_t{width}) break;
    if (y >= kept.firstRow && y < kept.endRow) {
      std::copy(row.begin(), row.begin() + kept.endColumn, values.begin());
      SampleRow r;
      r.values = values.data();
      sink.row(y, r);
    }
  }
  return checkRawEnd(kR32Samples, file, got, width, height);
}

Status readRaw32(FloatImage& image, const std::string& path, uint32_t width, uint32_t height) {
  image = FloatImage{};
  InputFile file;
  if (Status opened = file.open(path); !opened.ok()) return fail(FailureCode::kRefused, "cannot open: " + opened.reason());
  FloatImage read;
  if (Status rows = readRaw32Rows(file, width, height, wholeFloatSink(read, FloatCrop{})); !rows.ok()) return rows;
  image = std::move(read);
  return {};
}

Status writeRaw32(const FloatImage& image, const std::string& path, std::string* warning) {
  if (Status whole = checkWholeImage(image); !whole.ok()) return whole;
  return writeFileSafely(path, image.samples.data(), 4 * (uint64_t{image.width} * image.height), warning);
}
