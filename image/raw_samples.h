#ifndef SECTORMAP_IMAGE_RAW_SAMPLES_H_
#define SECTORMAP_IMAGE_RAW_SAMPLES_H_

// The size rule of the headerless sample files (RAW16, R32): such a file
// carries no size of its own, so it holds exactly the samples of the grid
// it is read for, and nothing after them.

#include <cstdint>
#include <vector>

#include "platform/failure.h"
#include "image/sample_rows.h"
#include "platform/input_file.h"

/// A headerless sample file, as its size reasons name it.
struct RawFormat {
  const char* name;      ///< "a RAW16 heightmap", "an R32 heightmap"
  uint32_t sampleBytes;  ///< bytes a vertex
};

/// RAW16: 16-bit heights.
inline constexpr RawFormat kRaw16Samples{"a RAW16 heightmap", 2};
/// R32: 32-bit float world heights.
inline constexpr RawFormat kR32Samples{"an R32 heightmap", 4};

/// Fails unless a file of `fileSize` bytes holds exactly the samples of a
/// `width` x `height` grid; a file of unknown size (-1: a pipe, a device)
/// passes, to be measured by what it delivers (checkRawEnd).
Status checkRawSize(const RawFormat& format, int64_t fileSize, uint32_t width, uint32_t height);

/// Fails unless the `got` bytes read so far from `file` are all the samples
/// of a `width` x `height` grid and nothing follows them, which one more
/// byte read tells: what measures a pipe, or a file that changed since it
/// was opened. The reason tells which of them it was.
Status checkRawEnd(const RawFormat& format, InputFile& file, uint64_t got, uint32_t width, uint32_t height);

/// Reads the `width` x `height` samples of type Sample (`format`'s size)
/// from `file` a row at a time, sizes checked first (checkRawSize) and last
/// (checkRawEnd), telling `sink` the shape and calling `deliver(y, row,
/// kept)` for the kept rows: what a raw reader makes of its samples.
template <typename Sample, typename Deliver>
Status readRawRows(const RawFormat& format, InputFile& file, uint32_t width, uint32_t height, const RowSink& sink,
                   Deliver deliver) {
  static_assert(sizeof(Sample) > 0);
  if (Status size = checkRawSize(format, file.regularSize(), width, height); !size.ok()) return size;
  const Result<KeptRows> began = sink.begin(PictureShape{width, height, 0});
  if (!began.ok()) return began.status();
  const KeptRows kept = began.value();
  const uint64_t rowBytes = uint64_t{format.sampleBytes} * width;
  std::vector<Sample> row(width);
  uint64_t got = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const Result<uint64_t> n = file.readInto(row.data(), rowBytes);
    if (!n.ok()) return fail(FailureCode::kRefused, "cannot read: " + n.failure().reason);
    got += n.value();
    if (n.value() < rowBytes) break;
    if (y >= kept.firstRow && y < kept.endRow) deliver(y, row.data(), kept);
  }
  return checkRawEnd(format, file, got, width, height);
}

#endif  // SECTORMAP_IMAGE_RAW_SAMPLES_H_
