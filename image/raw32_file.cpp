/*
 * Reads headerless float grids as rows of doubles, the form a sink takes fractional heights in,
 * and writes an image's floats back unconverted. The whole-image read opens the file itself and
 * feeds the row reader's output into the image.
 */
#include "image/raw32_file.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "image/raw_samples.h"
#include "image/whole_picture.h"
#include "platform/input_file.h"
#include "platform/commit/staged_file.h"

namespace {

// The samples are kept in memory in the file's byte order.
static_assert(std::endian::native == std::endian::little, "R32 samples are read and written as they lie");

}  // namespace

Status readRaw32Rows(InputFile& file, uint32_t width, uint32_t height, const RowSink& sink) {
  std::vector<double> values;
  return readRawRows<float>(kR32Samples, file, width, height, sink,
                            [&sink, &values](uint32_t y, const float* samples, const KeptRows& kept) {
                              // Only the kept columns are widened, which is exact for a float and
                              // keeps NaN as NaN; the vector outlives the call so that later rows
                              // reuse its storage.
                              values.assign(samples, samples + kept.endColumn);
                              SampleRow r;
                              r.values = values.data();
                              sink.row(y, r);
                            });
}

Status readRaw32(FloatImage& image, const std::string& path, uint32_t width, uint32_t height) {
  // Cleared before the open, so a file that cannot be opened also leaves the image empty.
  image = FloatImage{};
  InputFile file;
  if (Status opened = file.open(path); !opened.ok()) return fail(FailureCode::kRefused, "cannot open: " + opened.reason());
  return readWholeFloat(image, FloatCrop{}, [&](const RowSink& sink) { return readRaw32Rows(file, width, height, sink); });
}

Status writeRaw32(const FloatImage& image, const std::string& path, Warnings* warnings) {
  // An image may hold just a crop of its width x height, while the length below covers the full
  // grid, so this check comes first.
  if (Status whole = checkWholeImage(image); !whole.ok()) return whole;
  return writeFileSafely(path, image.samples.data(), 4 * (uint64_t{image.width} * image.height), warnings);
}
