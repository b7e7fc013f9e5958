#include "image/png_file.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "image/whole_picture.h"
#include "platform/input_file.h"
#include "platform/refusal.h"
#include "platform/parallel_for.h"
#include "platform/staged_file.h"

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

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Deflate packs at most this many bytes into one, so a file cannot hold a
// picture whose rows need more than this many times its size.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Rows are filtered and compressed in blocks of about this many bytes, one
// block per task; each ends on a byte boundary, so the blocks join.
constexpr uint64_t kBlockBytes = uint64_t{1} << 19;
// Largest piece handed to zlib or written as one chunk at a time.
constexpr uint64_t kMaxPiece = uint64_t{1} << 30;

// libpng's last error. The callbacks leave by longjmp, so they own nothing:
// the message goes into a fixed buffer.
struct PngMessage {
  char text[256] = "";
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
  auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
  std::snprintf(m->text, sizeof m->text, "%s", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Runs `steps`, which call into libpng, with libpng's error jump landing
// here: false when libpng reported an error. Nothing with a destructor may
// live inside `steps` while libpng runs, since the jump skips destructors;
// what they change lives outside.
template <typename Steps>
bool guarded(png_structp png, Steps&& steps) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  steps();
  return true;
}

// The two libpng structures of one read, released on every way out.
class PngReadStructs {
 public:
  explicit PngReadStructs(PngMessage* message) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, onPngError, onPngWarning);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~PngReadStructs() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
  PngReadStructs(const PngReadStructs&) = delete;
  PngReadStructs& operator=(const PngReadStructs&) = delete;

  png_structp png = nullptr;
  png_infop info = nullptr;
};

class PngWriteStructs {
 public:
  explicit PngWriteStructs(PngMessage* message) {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, onPngError, onPngWarning);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~PngWriteStructs() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
  PngWriteStructs(const PngWriteStructs&) = delete;
  PngWriteStructs& operator=(const PngWriteStructs&) = delete;

  png_structp png = nullptr;
  png_infop info = nullptr;
};

// The open file that libpng reads from, as it asks: nothing is read ahead,
// so the read ends with the IEND chunk and whatever follows stays unread.
struct FileSource {
  InputFile* file;
  std::string why;  // a read error, as the system told it
};

void readFromFile(png_structp png, png_bytep out, size_t n) {
  auto* source = static_cast<FileSource*>(png_get_io_ptr(png));
  const int64_t got = source->file->readInto(out, n, &source->why);
  if (got < 0) png_error(png, "read error");
  if (static_cast<uint64_t>(got) < n) png_error(png, "the file ends before the PNG does (truncated)");
}

// The staged file that libpng writes to; a failed write ends the write
// through libpng's error jump, its reason kept here.
struct FileSink {
  StagedFile* file;
  std::string why;
  bool failed = false;
};

void writeToFile(png_structp png, png_bytep data, size_t n) {
  auto* sink = static_cast<FileSink*>(png_get_io_ptr(png));
  if (!sink->file->write(data, n, &sink->why)) {
    sink->failed = true;
    png_error(png, "write failed");
  }
}

void flushNothing(png_structp) {}

std::string colourReason(int colorType) {
  const char* what = colorType == PNG_COLOR_TYPE_PALETTE     ? "a palette image"
                     : colorType == PNG_COLOR_TYPE_RGB        ? "an RGB image"
                     : colorType == PNG_COLOR_TYPE_RGB_ALPHA  ? "an RGB image with alpha"
                                                              : "of an unknown colour type";
  return std::string("the PNG is ") + what + " (colour type " + str(static_cast<uint32_t>(colorType)) +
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
bool compressBlock(const PngLayout& layout, const PngRowSource& rows, const PngCompression& c, uint32_t first,
                   uint32_t end, bool last, CompressedBlock* out, std::string* err) {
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
  if (deflateInit2(&z, c.level, Z_DEFLATED, -15, 8, c.strategy) != Z_OK) {
    *err = "cannot start zlib's deflate (level " + std::to_string(c.level) + ")";
    return false;
  }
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
  if (status != Z_OK && status != Z_STREAM_END) {
    *err = "zlib's deflate failed (status " + std::to_string(status) + ")";
    return false;
  }
  out->bytes.resize(outAt);
  return true;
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

// The bytes of the IDAT chunks of a regular file, found by reading the
// chunk headers alone from byte 8 on, up to IEND. A file of very many
// chunks, or one that ends inside a chunk, counts what it holds from there
// on as image data too, which only makes the bound looser.
uint64_t imageDataBytes(InputFile& file) {
  const auto size = static_cast<uint64_t>(file.regularSize());
  constexpr int kMaxChunks = 1 << 16;
  uint64_t at = sizeof kSignature, idat = 0;
  std::string why;
  for (int i = 0; i < kMaxChunks; ++i) {
    uint8_t head[8];
    if (at + 8 > size || file.readAt(at, head, 8, &why) != 8) return idat;
    const uint64_t length = uint64_t{head[0]} << 24 | uint64_t{head[1]} << 16 | uint64_t{head[2]} << 8 | head[3];
    if (std::memcmp(head + 4, "IEND", 4) == 0) return idat;
    if (std::memcmp(head + 4, "IDAT", 4) == 0) idat += std::min(length, size - at - 8);
    at += 12 + length;
  }
  return idat + (size > at ? size - at : 0);
}

}  // namespace

int readPngRows(InputFile& file, const RowSink& sink, std::string* err) {
  uint8_t signature[sizeof kSignature];
  std::string why;
  const int64_t got = file.readInto(signature, sizeof signature, &why);
  if (got < 0) return refuse(err, "cannot read: " + why);
  if (got < static_cast<int64_t>(sizeof kSignature) || std::memcmp(signature, kSignature, sizeof kSignature) != 0) {
    return refuse(err, "not a PNG file: it does not start with the 8-byte PNG signature");
  }
  const uint64_t idatBytes = file.regularSize() >= 0 ? imageDataBytes(file) : 0;

  PngMessage message;
  PngReadStructs s(&message);
  if (s.info == nullptr) return refuse(err, "libpng cannot start a read (out of memory)");
  FileSource source{&file, ""};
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
    return refuse(err, libpngReason());
  }
  if (colorType != PNG_COLOR_TYPE_GRAY && colorType != PNG_COLOR_TYPE_GRAY_ALPHA) {
    return refuse(err, colourReason(colorType));
  }
  const int channels = colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  const uint64_t rowBytes = (uint64_t{width} * static_cast<uint64_t>(depth * channels) + 7) / 8;
  // Only the image data inflates into rows. Divided rather than multiplied:
  // rows times height may exceed 64 bits. A pipe is not measured ahead; its
  // data runs out as soon as the rows outgrow it.
  if (file.regularSize() >= 0 && (height == 0 || rowBytes > kMaxDeflateRatio * idatBytes / height)) {
    return refuse(err, "the PNG says it is " + str(width) + " x " + str(height) + " pixels, rows of " +
                           str(rowBytes) + " bytes each, more than its " + str(idatBytes) +
                           " bytes of image data (IDAT) can hold; the file is truncated or its header is wrong");
  }
  if (rowBytes > kMaxPngRowBytes) {
    return refuse(err, "the PNG is " + str(width) + " pixels wide, rows of " + str(rowBytes) +
                           " bytes each, more than the " + str(kMaxPngRowBytes) + " bytes a row may have");
  }

  PictureShape shape{width, height, channels == 2 ? (depth == 16 ? 65535u : 255u) : 0u};
  KeptRows kept;
  if (sink.begin(shape, &kept, err) != 0) return -1;
  const uint32_t keptRows = kept.endRow - kept.firstRow;
  const uint32_t columns = kept.endColumn;
  // An interlaced picture fills each row in seven passes, so the kept rows
  // are held whole until the last; a picture far wider than what is kept
  // would hold more than the import uses.
  const uint64_t bytesPerPixel = static_cast<uint64_t>(depth * channels + 7) / 8;
  if (interlace != PNG_INTERLACE_NONE && keptRows > 0 &&
      rowBytes * keptRows > (uint64_t{64} << 20) + 4 * bytesPerPixel * columns * keptRows) {
    return refuse(err, "the PNG is interlaced and " + str(width) + " pixels wide: its " + str(keptRows) +
                           " rows that are used would take " + str(rowBytes * keptRows) +
                           " bytes while they are decoded; save it without interlacing");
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
    read = guarded(s.png, [&] {
      png_read_update_info(s.png, s.info);
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(s.png, rows.data(), nullptr);
        if (y >= kept.firstRow && y < kept.endRow) deliver(y, rows.data());
      }
      png_read_end(s.png, nullptr);
    });
  } else {
    // Each pass fills its pixels into the kept rows; the others are decoded
    // into one scratch row and dropped.
    rows.resize(rowBytes * (uint64_t{keptRows} + 1));
    uint8_t* scratch = rows.data() + rowBytes * keptRows;
    read = guarded(s.png, [&] {
      const int passes = png_set_interlace_handling(s.png);
      png_read_update_info(s.png, s.info);
      for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) {
          const bool keep = y >= kept.firstRow && y < kept.endRow;
          png_read_row(s.png, keep ? rows.data() + uint64_t{y - kept.firstRow} * rowBytes : scratch, nullptr);
        }
      png_read_end(s.png, nullptr);
    });
    if (read)
      for (uint32_t i = 0; i < keptRows; ++i) deliver(kept.firstRow + i, rows.data() + uint64_t{i} * rowBytes);
  }
  if (!read) return refuse(err, libpngReason());
  return 0;
}

int readPng(Gray16Image& image, const std::string& path, std::string* err) {
  InputFile file;
  std::string why;
  if (!file.open(path, &why)) return refuse(err, "cannot open: " + why);
  image = Gray16Image{};
  Gray16Image read;
  if (readPngRows(file, wholeGray16Sink(read), err) != 0) return -1;
  image = std::move(read);
  return 0;
}

int writePngRows(const PngLayout& layout, const PngRowSource& rows, const PngCompression& compression,
                 const std::string& path, std::string* err, std::string* warning) {
  const uint32_t width = layout.width, height = layout.height;
  if (width == 0 || height == 0) {
    return refuse(err, "the image is " + str(width) + " x " + str(height) +
                           "; a PNG needs at least one column and one row");
  }
  if (width > kMaxPngSide || height > kMaxPngSide) {
    return refuse(err, "the image is " + str(width) + " x " + str(height) + ", more than the " + str(kMaxPngSide) +
                           " per side a PNG holds");
  }
  const bool palette = layout.pixels == PngPixels::kPalette8;
  if (palette && (layout.palette.empty() || layout.palette.size() % 3 != 0 || layout.palette.size() > 3 * 256)) {
    return refuse(err, "the palette holds " + str(layout.palette.size()) + " bytes, not 1 to 256 colours of 3");
  }

  PngMessage message;
  PngWriteStructs s(&message);
  if (s.info == nullptr) return refuse(err, "libpng cannot start a write (out of memory)");
  StagedFile file;
  std::string why;
  if (!file.create(path, &why)) return refuse(err, "cannot create: " + why);
  FileSink sink{&file, "", false};
  png_set_write_fn(s.png, &sink, writeToFile, flushNothing);
  png_set_user_limits(s.png, kMaxPngSide, kMaxPngSide);
  auto failure = [&] {
    return refuse(err, sink.failed ? "cannot write: " + sink.why : std::string("libpng: ") + message.text);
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
            std::string reason;
            if (!compressBlock(layout, rows, compression, top, bottom, b + 1 == blocks, &made[i], &reason))
              failed.record(i, -1, reason);
          }
        },
        &failed);
    if (failed.failed()) return refuse(err, failed.reason());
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
  if (!file.finish(&why) || !file.commit(&why, warning)) return refuse(err, file.failure(why));
  return 0;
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

int writePng(const Gray16Image& image, const std::string& path, std::string* err, std::string* warning) {
  if (checkSampleCount(image, err) != 0) return -1;
  PngLayout layout;
  layout.width = image.width;
  layout.height = image.height;
  layout.pixels = PngPixels::kGray16;
  return writePngRows(layout, gray16Rows(image), kHeightPngCompression, path, err, warning);
}
