#include "image/png_file.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "image/png_guard.h"
#include "image/whole_picture.h"
#include "platform/input_file.h"
#include "platform/messages.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Deflate packs at most this many bytes into one, so a file cannot hold a
// picture whose rows need more than this many times its size.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Where the bytes libpng has read stand in the file's chunks: a chunk's
// length and type (8 bytes), its data, its CRC (4 bytes). libpng checks
// the CRC of every chunk it reads to the end; a read that stops inside one
// finishes its CRC from here.
struct ChunkTracker {
  enum class Part { kHead, kData, kCrc } part = Part::kHead;
  uint8_t head[8] = {};
  uint8_t crcBytes[4] = {};
  uint32_t got = 0;       // of head or crcBytes
  uint64_t left = 0;      // data bytes still to come
  uint64_t start = 8;     // where the chunk starts in the file
  uint64_t at = 8;        // bytes of the file passed
  uLong crc = 0;          // over the type and the data so far

  void pass(const uint8_t* p, uint64_t n) {
    while (n > 0) {
      uint64_t k = 0;
      if (part == Part::kHead) {
        k = std::min<uint64_t>(n, 8 - got);
        std::memcpy(head + got, p, k);
        got += static_cast<uint32_t>(k);
        if (got == 8) {
          left = uint64_t{head[0]} << 24 | uint64_t{head[1]} << 16 | uint64_t{head[2]} << 8 | head[3];
          crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
          part = left > 0 ? Part::kData : Part::kCrc;
          got = 0;
        }
      } else if (part == Part::kData) {
        k = std::min(n, left);
        crc = crc32(crc, p, static_cast<uInt>(k));
        left -= k;
        if (left == 0) part = Part::kCrc;
      } else {
        k = std::min<uint64_t>(n, 4 - got);
        std::memcpy(crcBytes + got, p, k);
        got += static_cast<uint32_t>(k);
        if (got == 4) {
          part = Part::kHead;
          got = 0;
          start = at + k;
        }
      }
      p += k;
      n -= k;
      at += k;
    }
  }
};

// The open file that libpng reads from, as it asks: nothing is read ahead,
// so the read ends with the IEND chunk and whatever follows stays unread.
struct FileSource {
  InputFile* file;
  std::string why;  // a read error, as the system told it
  ChunkTracker chunks;
};

void readFromFile(png_structp png, png_bytep out, size_t n) {
  auto* source = static_cast<FileSource*>(png_get_io_ptr(png));
  // png_error jumps past destructors: the result is gone before it is called.
  bool failed = false;
  uint64_t got = 0;
  {
    const Result<uint64_t> read = source->file->readInto(out, n);
    if (read.ok()) {
      got = read.value();
    } else {
      failed = true;
      source->why = read.failure().reason;
    }
  }
  if (failed) png_error(png, "read error");
  if (got < n) png_error(png, "the file ends before the PNG does (truncated)");
  source->chunks.pass(out, n);
}

// After a read that stopped inside a chunk: reads the rest of it, decoding
// nothing, and checks its CRC, so that every byte a kept row came from is
// checked. Empty when it holds, else the reason.
std::string finishChunk(FileSource& source) {
  ChunkTracker& t = source.chunks;
  if (t.part == ChunkTracker::Part::kHead) return "";
  const uint64_t start = t.start;
  std::vector<uint8_t> buffer(uint64_t{1} << 16);
  while (t.part != ChunkTracker::Part::kHead) {
    const uint64_t want = t.part == ChunkTracker::Part::kData ? std::min<uint64_t>(t.left, buffer.size()) : 4 - t.got;
    const Result<uint64_t> read = source.file->readInto(buffer.data(), want);
    if (!read.ok()) return "cannot read: " + read.failure().reason;
    if (read.value() < want) return "the file ends before the PNG does (truncated)";
    t.pass(buffer.data(), want);
  }
  const uint32_t stored = uint32_t{t.crcBytes[0]} << 24 | uint32_t{t.crcBytes[1]} << 16 |
                          uint32_t{t.crcBytes[2]} << 8 | t.crcBytes[3];
  if (stored == static_cast<uint32_t>(t.crc)) return "";
  return "the PNG's " + std::string(reinterpret_cast<const char*>(t.head + 4), 4) + " chunk at byte " +
         decimal(start) + " has a CRC error: the file is damaged";
}

std::string colourReason(int colorType) {
  const char* what = colorType == PNG_COLOR_TYPE_PALETTE     ? "a palette image"
                     : colorType == PNG_COLOR_TYPE_RGB        ? "an RGB image"
                     : colorType == PNG_COLOR_TYPE_RGB_ALPHA  ? "an RGB image with alpha"
                                                              : "of an unknown colour type";
  return std::string("the PNG is ") + what + " (colour type " + decimal(static_cast<uint32_t>(colorType)) +
         "); heights must be grayscale: save it as a grayscale PNG, 16-bit for every height";
}

// One row of gray samples (each followed by an alpha sample when
// `channels` is 2) as heights.
void rowHeights(const uint8_t* row, uint32_t width, int depth, int channels, uint16_t* out) {
  if (depth == 16) {
    const uint64_t step = 2 * static_cast<uint64_t>(channels);
    for (uint32_t x = 0; x < width; ++x) out[x] = static_cast<uint16_t>(row[step * x] << 8 | row[step * x + 1]);
  } else if (depth == 8) {
    for (uint32_t x = 0; x < width; ++x) out[x] = scaledSample(row[uint64_t{x} * channels], 255);
  } else {
    // 1, 2 or 4 bits, packed from the most significant bit; never with alpha.
    const uint32_t maxval = (1u << depth) - 1;
    for (uint32_t x = 0; x < width; ++x) {
      const uint64_t bit = uint64_t{x} * static_cast<uint64_t>(depth);
      const uint32_t v = (row[bit >> 3] >> (8 - depth - static_cast<int>(bit & 7))) & maxval;
      out[x] = scaledSample(v, maxval);
    }
  }
}

// The bytes of the IDAT chunks of a regular file, found by reading the
// chunk headers alone from byte 8 on, up to IEND. A file of very many
// chunks, or one that ends inside a chunk, counts what it holds from there
// on as image data too, which only makes the bound looser.
uint64_t imageDataBytes(InputFile& file) {
  const auto size = static_cast<uint64_t>(file.regularSize());
  constexpr int kMaxChunks = 1 << 16;
  uint64_t at = sizeof kSignature, idat = 0;
  for (int i = 0; i < kMaxChunks; ++i) {
    uint8_t head[8];
    if (at + 8 > size) return idat;
    const Result<uint64_t> got = file.readAt(at, head, 8);
    if (!got.ok() || got.value() != 8) return idat;
    const uint64_t length = uint64_t{head[0]} << 24 | uint64_t{head[1]} << 16 | uint64_t{head[2]} << 8 | head[3];
    if (std::memcmp(head + 4, "IEND", 4) == 0) return idat;
    if (std::memcmp(head + 4, "IDAT", 4) == 0) idat += std::min(length, size - at - 8);
    at += 12 + length;
  }
  return idat + (size > at ? size - at : 0);
}

}  // namespace

Status readPngRows(InputFile& file, const RowSink& sink) {
  uint8_t signature[sizeof kSignature];
  const Result<uint64_t> got = file.readInto(signature, sizeof signature);
  if (!got.ok()) return fail(FailureCode::kRefused, "cannot read: " + got.failure().reason);
  if (got.value() < sizeof kSignature || std::memcmp(signature, kSignature, sizeof kSignature) != 0) {
    return fail(FailureCode::kRefused, "not a PNG file: it does not start with the 8-byte PNG signature");
  }
  const uint64_t idatBytes = file.regularSize() >= 0 ? imageDataBytes(file) : 0;

  PngMessage message;
  PngStructs<PngDirection::kRead> s(&message);
  if (s.info == nullptr) return fail(FailureCode::kRefused, "libpng cannot start a read (out of memory)");
  FileSource source{&file, "", {}};
  png_set_read_fn(s.png, &source, readFromFile);
  png_set_sig_bytes(s.png, sizeof kSignature);
  png_set_user_limits(s.png, kMaxPngSide, kMaxPngSide);
  png_set_chunk_malloc_max(s.png, kMaxPngChunkBytes);
  // Every CRC error refuses the file, and so does every damaged chunk.
  png_set_crc_action(s.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_benign_errors(s.png, 0);
  // Heights are data, not colour: gamma, colour space, text and every other
  // ancillary chunk are skipped unread (their CRCs still checked).
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  auto libpngReason = [&] {
    if (!source.why.empty()) return "cannot read: " + source.why;
    return std::string("libpng refuses it: ") + message.text;
  };
  if (!guarded(s.png, [&] {
        png_read_info(s.png, s.info);
        png_get_IHDR(s.png, s.info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
      })) {
    return fail(FailureCode::kRefused, libpngReason());
  }
  if (colorType != PNG_COLOR_TYPE_GRAY && colorType != PNG_COLOR_TYPE_GRAY_ALPHA) {
    return fail(FailureCode::kRefused, colourReason(colorType));
  }
  const int channels = colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  const uint64_t rowBytes = (uint64_t{width} * static_cast<uint64_t>(depth * channels) + 7) / 8;
  // Only the image data inflates into rows. Divided rather than multiplied:
  // rows times height may exceed 64 bits. A pipe is not measured ahead; its
  // data runs out as soon as the rows outgrow it.
  if (file.regularSize() >= 0 && (height == 0 || rowBytes > kMaxDeflateRatio * idatBytes / height)) {
    return fail(FailureCode::kRefused, "the PNG says it is " + decimal(width) + " x " + decimal(height) + " pixels, rows of " +
                           decimal(rowBytes) + " bytes each, more than its " + decimal(idatBytes) +
                           " bytes of image data (IDAT) can hold; the file is truncated or its header is wrong");
  }
  if (rowBytes > kMaxPngRowBytes) {
    return fail(FailureCode::kRefused, "the PNG is " + decimal(width) + " pixels wide, rows of " + decimal(rowBytes) +
                           " bytes each, more than the " + decimal(kMaxPngRowBytes) + " bytes a row may have");
  }

  PictureShape shape{width, height, channels == 2 ? (depth == 16 ? 65535u : 255u) : 0u, (1u << depth) - 1};
  const Result<KeptRows> began = sink.begin(shape);
  if (!began.ok()) return began.status();
  const KeptRows kept = began.value();
  const uint32_t keptRows = kept.endRow - kept.firstRow;
  const uint32_t columns = kept.endColumn;
  // An interlaced picture fills each row in seven passes, so the kept rows
  // are held whole until the last; a picture far wider than what is kept
  // would hold more than the import uses.
  const uint64_t bytesPerPixel = static_cast<uint64_t>(depth * channels + 7) / 8;
  if (interlace != PNG_INTERLACE_NONE && keptRows > 0 &&
      rowBytes * keptRows > (uint64_t{64} << 20) + 4 * bytesPerPixel * columns * keptRows) {
    return fail(FailureCode::kRefused, "the PNG is interlaced and " + decimal(width) + " pixels wide: its " + decimal(keptRows) +
                           " rows that are used would take " + decimal(rowBytes * keptRows) +
                           " bytes while they are decoded; save it without interlacing");
  }
  // The rows of an interlaced picture are complete only in its last pass,
  // after every row of the passes before: what that decodes is bounded by
  // the rows used, not by the file.
  if (interlace != PNG_INTERLACE_NONE && rowBytes * height > kInterlacedFloorBytes + kMaxInterlacedFactor * rowBytes * keptRows) {
    return fail(FailureCode::kRefused, "the PNG is interlaced: its " + decimal(keptRows) + " rows that are used are whole only "
                           "once all " + decimal(height) + " rows are decoded (" + decimal(rowBytes * height) +
                           " bytes), more than " + decimal(kMaxInterlacedFactor) + " times theirs; save it without interlacing");
  }
  std::vector<uint8_t> rows;
  std::vector<uint16_t> heights(columns), alpha(channels == 2 ? columns : 0);
  auto deliver = [&](uint32_t y, const uint8_t* bytes) {
    rowHeights(bytes, columns, depth, channels, heights.data());
    SampleRow row;
    row.heights = heights.data();
    if (channels == 2) {
      const uint64_t step = bytesPerPixel;
      for (uint32_t x = 0; x < columns; ++x) {
        const uint8_t* a = bytes + step * x + step / 2;
        alpha[x] = depth == 16 ? static_cast<uint16_t>(a[0] << 8 | a[1]) : a[0];
      }
      row.alpha = alpha.data();
    }
    sink.row(y, row);
  };
  bool read = false;
  if (interlace == PNG_INTERLACE_NONE) {
    rows.resize(rowBytes);
    // Decoding stops after the last row kept: what follows, its checksums
    // too, is not read.
    read = guarded(s.png, [&] {
      png_read_update_info(s.png, s.info);
      for (png_uint_32 y = 0; y < kept.endRow; ++y) {
        png_read_row(s.png, rows.data(), nullptr);
        if (y >= kept.firstRow) deliver(y, rows.data());
      }
      if (kept.endRow == height) png_read_end(s.png, nullptr);
    });
  } else {
    // Each pass fills its pixels into the kept rows; the others are decoded
    // into one scratch row and dropped.
    rows.resize(rowBytes * (uint64_t{keptRows} + 1));
    uint8_t* scratch = rows.data() + rowBytes * keptRows;
    read = guarded(s.png, [&] {
      const int passes = png_set_interlace_handling(s.png);
      png_read_update_info(s.png, s.info);
      // The last pass stops after the last row kept.
      for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < (pass + 1 == passes ? kept.endRow : height); ++y) {
          const bool keep = y >= kept.firstRow && y < kept.endRow;
          png_read_row(s.png, keep ? rows.data() + uint64_t{y - kept.firstRow} * rowBytes : scratch, nullptr);
        }
      if (kept.endRow == height) png_read_end(s.png, nullptr);
    });
    if (read)
      for (uint32_t i = 0; i < keptRows; ++i) deliver(kept.firstRow + i, rows.data() + uint64_t{i} * rowBytes);
  }
  if (!read) return fail(FailureCode::kRefused, libpngReason());
  if (kept.endRow < height) {
    if (const std::string why = finishChunk(source); !why.empty()) return fail(FailureCode::kRefused, why);
  }
  return {};
}

Status readPng(Gray16Image& image, const std::string& path) { return readWholeFile(image, path, readPngRows); }
