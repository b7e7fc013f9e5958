/*
 * Moves headerless 16-bit height grids between file and memory without converting a sample. The
 * whole-image read wraps the row reader, so both pass through the size checks and row loop of
 * readRawRows.
 */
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
  return readRawRows<uint16_t>(kRaw16Samples, file, width, height, sink,
                               [&sink](uint32_t y, const uint16_t* samples, const KeptRows&) {
                                 // `samples` points into the one row buffer readRawRows reuses, so
                                 // the sink must use or copy the heights before it returns.
                                 SampleRow r;
                                 r.heights = samples;
                                 sink.row(y, r);
                               });
}

Status readRaw16(Gray16Image& image, const std::string& path, uint32_t width, uint32_t height) {
  return readWholeFile(image, path, [width, height](InputFile& file, const RowSink& sink) {
    return readRaw16Rows(file, width, height, sink);
  });
}

Status writeRaw16(const Gray16Image& image, const std::string& path, Warnings* warnings) {
  if (Status counted = checkSampleCount(image); !counted.ok()) return counted;
  // The length comes from the dimensions, widened first: 65536 x 32768 samples take 4294967296
  // bytes, which 32 bits would wrap to 0.
  return writeFileSafely(path, image.samples.data(), 2 * (uint64_t{image.width} * image.height), warnings);
}
