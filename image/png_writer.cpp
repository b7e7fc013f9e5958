#include "image/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <utility>

#include "image/png_file.h"
#include "image/png_guard.h"
#include "image/whole_picture.h"
#include "platform/parallel_for.h"
#include "platform/messages.h"
#include "platform/commit/staged_file.h"

// Picked with bench/png_bench.cpp on 2049 x 2049 heights and checked on the
// 8193 x 8193 of bench/run: run-length matches after the Up filter write
// about as fast as any setting that compresses at all (0.83 of the samples on
// terrain), and libpng undoes Up fastest, so a PNG import stays within twice
// a PGM import. Sub saves 4% more but reads a third slower on large maps,
// Paeth 8% more but reads up to three times slower; LZ77 matches (the default
// strategy) save no more and cost on both sides; storing without compression
// is three times faster to write but saves nothing.
const PngCompression kHeightPngCompression{1, Z_RLE, PngFilter::kUp};

namespace {

// Rows are filtered and compressed in blocks of about this many bytes, one
// block per task; each ends on a byte boundary, so the blocks join.
constexpr uint64_t kBlockBytes = uint64_t{1} << 19;
// Largest piece handed to zlib or written as one chunk at a time.
constexpr uint64_t kMaxPiece = uint64_t{1} << 30;


uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filters one row of `n` bytes against the row above (`up`), `bpp` bytes
// per pixel, into `out`: the filter type byte, then the filtered bytes.
void filterRow(PngFilter filter, const uint8_t* row, const uint8_t* up, size_t n, size_t bpp, uint8_t* out) {
  *out++ = static_cast<uint8_t>(filter);
  auto left = [&](size_t i) { return i >= bpp ? row[i - bpp] : uint8_t{0}; };
  auto upLeft = [&](size_t i) { return i >= bpp ? up[i - bpp] : uint8_t{0}; };
  switch (filter) {
    case PngFilter::kNone:
      std::memcpy(out, row, n);
      break;
    case PngFilter::kSub:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - left(i));
      break;
    case PngFilter::kUp:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - up[i]);
      break;
    case PngFilter::kAverage:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - ((left(i) + up[i]) >> 1));
      break;
    case PngFilter::kPaeth:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - paeth(left(i), up[i], upLeft(i)));
      break;
  }
}

size_t bytesPerPixel(PngPixels pixels) {
  switch (pixels) {
    case PngPixels::kGray16: return 2;
    case PngPixels::kRgb8: return 3;
    default: return 1;
  }
}

// One block of rows, filtered and deflated: a piece of the zlib stream.
struct CompressedBlock {
  std::vector<uint8_t> bytes;
  uLong adler = 0;        // of the filtered rows
  uint64_t filtered = 0;  // their size
};

// Filters rows [first, end) and deflates them as raw deflate data that ends
// on a byte boundary (the end of the stream when `last`).
Status compressBlock(const PngLayout& layout, const PngRowSource& rows, const PngCompression& c, uint32_t first,
                     uint32_t end, bool last, CompressedBlock* out) {
  const size_t bpp = bytesPerPixel(layout.pixels);
  const size_t rowBytes = layout.width * bpp;
  std::vector<uint8_t> up(rowBytes, 0), row(rowBytes);
  std::vector<uint8_t> filtered((end - first) * (rowBytes + 1));
  if (first > 0 && c.filter != PngFilter::kNone && c.filter != PngFilter::kSub) rows(first - 1, up.data());
  for (uint32_t y = first; y < end; ++y) {
    rows(y, row.data());
    filterRow(c.filter, row.data(), up.data(), rowBytes, bpp, filtered.data() + (y - first) * (rowBytes + 1));
    std::swap(up, row);
  }
  out->filtered = filtered.size();
  out->adler = adler32_z(adler32_z(0, nullptr, 0), filtered.data(), filtered.size());

  z_stream z{};
  if (deflateInit2(&z, c.level, Z_DEFLATED, -15, 8, c.strategy) != Z_OK)
    return fail(FailureCode::kCannotWrite, "cannot start zlib's deflate (level " + std::to_string(c.level) + ")");
  // Room for the data and the flush marker, however it compresses.
  out->bytes.resize(deflateBound(&z, filtered.size()) + 16);
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  uint64_t in = 0, outAt = 0;
  int status = Z_OK;
  for (;;) {
    const uint64_t piece = std::min<uint64_t>(filtered.size() - in, kMaxPiece);
    const bool final = in + piece == filtered.size();
    if (outAt == out->bytes.size()) out->bytes.resize(outAt + (uint64_t{1} << 16));
    z.next_in = filtered.data() + in;
    z.avail_in = static_cast<uInt>(piece);
    z.next_out = out->bytes.data() + outAt;
    z.avail_out = static_cast<uInt>(std::min<uint64_t>(out->bytes.size() - outAt, kMaxPiece));
    status = deflate(&z, final ? flush : Z_NO_FLUSH);
    in += piece - z.avail_in;
    outAt = static_cast<uint64_t>(z.next_out - out->bytes.data());
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) break;
    // Done once all input went in and the flush fitted: a finished stream,
    // or a sync flush with room to spare.
    if (final && z.avail_in == 0 && (last ? status == Z_STREAM_END : z.avail_out > 0)) break;
  }
  deflateEnd(&z);
  if (status != Z_OK && status != Z_STREAM_END)
    return fail(FailureCode::kCannotWrite, "zlib's deflate failed (status " + std::to_string(status) + ")");
  out->bytes.resize(outAt);
  return {};
}

// The two bytes that start a zlib stream with a 32 KiB window, its level
// class as zlib itself would write it.
void zlibHeader(int level, uint8_t out[2]) {
  const unsigned cmf = 0x78;
  const unsigned levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  unsigned flg = levelClass << 6;
  flg += 31 - (cmf * 256 + flg) % 31;
  out[0] = static_cast<uint8_t>(cmf);
  out[1] = static_cast<uint8_t>(flg);
}

}  // namespace

Status writePngRows(const PngLayout& layout, const PngRowSource& rows, const PngCompression& compression,
                    const std::string& path, Warnings* warnings) {
  const uint32_t width = layout.width, height = layout.height;
  if (width == 0 || height == 0) {
    return fail(FailureCode::kRefused, "the image is " + decimal(width) + " x " + decimal(height) +
                           "; a PNG needs at least one column and one row");
  }
  if (width > kMaxPngSide || height > kMaxPngSide) {
    return fail(FailureCode::kRefused, "the image is " + decimal(width) + " x " + decimal(height) + ", more than the " + decimal(kMaxPngSide) +
                           " per side a PNG holds");
  }
  const bool palette = layout.pixels == PngPixels::kPalette8;
  if (palette && (layout.palette.empty() || layout.palette.size() % 3 != 0 || layout.palette.size() > 3 * 256)) {
    return fail(FailureCode::kRefused, "the palette holds " + decimal(layout.palette.size()) + " bytes, not 1 to 256 colours of 3");
  }

  PngMessage message;
  PngStructs<PngDirection::kWrite> s(&message);
  if (s.info == nullptr) return fail(FailureCode::kOutOfMemory, "libpng cannot start a write (out of memory)");
  StagedFile file;
  if (Status created = file.create(path); !created.ok())
    return fail(FailureCode::kCannotWrite, "cannot create: " + created.reason());
  FileSink sink{&file, "", false};
  png_set_write_fn(s.png, &sink, writeToFile, flushNothing);
  png_set_user_limits(s.png, kMaxPngSide, kMaxPngSide);
  auto failure = [&] {
    return fail(FailureCode::kCannotWrite,
                sink.failed ? "cannot write: " + sink.why : std::string("libpng: ") + message.text);
  };

  const int depth = layout.pixels == PngPixels::kGray16 ? 16 : 8;
  const int colorType = palette                              ? PNG_COLOR_TYPE_PALETTE
                        : layout.pixels == PngPixels::kRgb8 ? PNG_COLOR_TYPE_RGB
                                                             : PNG_COLOR_TYPE_GRAY;
  std::vector<png_color> colours;
  for (size_t i = 0; i + 2 < layout.palette.size(); i += 3)
    colours.push_back(png_color{layout.palette[i], layout.palette[i + 1], layout.palette[i + 2]});
  if (!guarded(s.png, [&] {
        png_set_IHDR(s.png, s.info, width, height, depth, colorType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (palette) png_set_PLTE(s.png, s.info, colours.data(), static_cast<int>(colours.size()));
        png_write_info(s.png, s.info);
      })) {
    return failure();
  }

  // The image data: blocks of rows compressed in parallel, a few per thread
  // at a time, then written in order as IDAT chunks of one zlib stream.
  const uint64_t rowBytes = uint64_t{width} * bytesPerPixel(layout.pixels) + 1;
  const uint64_t blockRows = std::clamp<uint64_t>(kBlockBytes / rowBytes, 1, height);
  const uint64_t blocks = (height + blockRows - 1) / blockRows;
  const unsigned threads = defaultThreadCount();
  const uint64_t wave = uint64_t{threads} * 2;
  uLong adler = adler32_z(0, nullptr, 0);
  std::vector<CompressedBlock> made;
  for (uint64_t first = 0; first < blocks; first += wave) {
    const uint64_t n = std::min(wave, blocks - first);
    made.assign(n, CompressedBlock{});
    FirstFailure failed;
    parallelFor(
        n, 1, threads,
        [&](uint64_t begin, uint64_t end) {
          for (uint64_t i = begin; i < end; ++i) {
            const uint64_t b = first + i;
            const auto top = static_cast<uint32_t>(b * blockRows);
            const auto bottom = static_cast<uint32_t>(std::min<uint64_t>(height, top + blockRows));
            const Status compressed = compressBlock(layout, rows, compression, top, bottom, b + 1 == blocks, &made[i]);
            if (!compressed.ok()) failed.record(i, compressed.failure());
          }
        },
        &failed);
    if (failed.failed()) return fail(FailureCode::kCannotWrite, failed.reason());
    for (uint64_t i = 0; i < n; ++i) {
      CompressedBlock& block = made[i];
      adler = adler32_combine(adler, block.adler, static_cast<z_off_t>(block.filtered));
      if (first + i == 0) {
        uint8_t header[2];
        zlibHeader(compression.level, header);
        block.bytes.insert(block.bytes.begin(), header, header + 2);
      }
      if (first + i + 1 == blocks) {
        for (int shift = 24; shift >= 0; shift -= 8) block.bytes.push_back(static_cast<uint8_t>(adler >> shift));
      }
      for (uint64_t at = 0; at < block.bytes.size(); at += kMaxPiece) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(kMaxPiece, block.bytes.size() - at));
        const uint8_t* bytes = block.bytes.data() + at;
        if (!guarded(s.png, [&] { png_write_chunk(s.png, reinterpret_cast<png_const_bytep>("IDAT"), bytes, piece); }))
          return failure();
      }
      block.bytes = {};
    }
  }
  if (!guarded(s.png, [&] { png_write_chunk(s.png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0); }))
    return failure();
  if (Status committed = file.commit(warnings); !committed.ok())
    return fail(FailureCode::kCannotWrite, file.failure(committed.reason()));
  return {};
}

PngRowSource gray16Rows(const Gray16Image& image) {
  const uint16_t* samples = image.samples.data();
  const uint32_t width = image.width;
  return [samples, width](uint32_t y, uint8_t* row) {
    const uint16_t* in = samples + uint64_t{y} * width;
    for (uint32_t x = 0; x < width; ++x) {
      row[2 * x] = static_cast<uint8_t>(in[x] >> 8);
      row[2 * x + 1] = static_cast<uint8_t>(in[x]);
    }
  };
}

Status writePng(const Gray16Image& image, const std::string& path, Warnings* warnings) {
  if (Status counted = checkSampleCount(image); !counted.ok()) return counted;
  PngLayout layout;
  layout.width = image.width;
  layout.height = image.height;
  layout.pixels = PngPixels::kGray16;
  return writePngRows(layout, gray16Rows(image), kHeightPngCompression, path, warnings);
}