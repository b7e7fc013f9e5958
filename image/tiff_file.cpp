#include "image/tiff_file.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "image/tiff_library.h"
#include "image/whole_picture.h"
#include "platform/messages.h"
#include "platform/parallel_for.h"
#include "platform/commit/staged_file.h"

namespace {

// Strips are written of about this many bytes of samples.
constexpr uint64_t kStripBytes = uint64_t{1} << 18;
// The deflate level of the strips: the fastest. Float heights gain little
// from the higher levels, which cost several times the time.
constexpr int kDeflateLevel = 1;


enum class SampleKind { kU8, kI8, kU16, kI16, kU32, kI32, kF32, kF64 };

// The sample kind of a format and a bit depth, or false.
bool sampleKindOf(uint16_t format, uint16_t bits, SampleKind* kind) {
  struct Entry {
    uint16_t format, bits;
    SampleKind kind;
  };
  static constexpr Entry kKinds[] = {
      {SAMPLEFORMAT_UINT, 8, SampleKind::kU8},     {SAMPLEFORMAT_INT, 8, SampleKind::kI8},
      {SAMPLEFORMAT_UINT, 16, SampleKind::kU16},   {SAMPLEFORMAT_INT, 16, SampleKind::kI16},
      {SAMPLEFORMAT_UINT, 32, SampleKind::kU32},   {SAMPLEFORMAT_INT, 32, SampleKind::kI32},
      {SAMPLEFORMAT_IEEEFP, 32, SampleKind::kF32}, {SAMPLEFORMAT_IEEEFP, 64, SampleKind::kF64},
  };
  for (const Entry& e : kKinds) {
    if (e.format == format && e.bits == bits) {
      *kind = e.kind;
      return true;
    }
  }
  return false;
}

const char* formatName(uint16_t format) {
  switch (format) {
    case SAMPLEFORMAT_UINT: return "unsigned integer";
    case SAMPLEFORMAT_INT: return "signed integer";
    case SAMPLEFORMAT_IEEEFP: return "floating-point";
    case SAMPLEFORMAT_COMPLEXINT: return "complex integer";
    case SAMPLEFORMAT_COMPLEXIEEEFP: return "complex floating-point";
    default: return "undefined";
  }
}

// True for the kinds a 32-bit float does not hold exactly: they are kept as
// doubles, so that every sample reaches the import as the file gives it.
bool isWide(SampleKind kind) {
  return kind == SampleKind::kU32 || kind == SampleKind::kI32 || kind == SampleKind::kF64;
}

// Converts `count` samples of type T at `src` into `dst`; a sample equal to
// the no-data value, and a NaN, becomes kNoData.
template <typename T, typename Out>
void convertRun(const uint8_t* src, Out* dst, uint64_t count, bool hasNoData, double noData) {
  for (uint64_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, src + i * sizeof(T), sizeof(T));
    bool none = false;
    if constexpr (std::is_same_v<T, float>) {
      none = std::isnan(v) || (hasNoData && v == static_cast<float>(noData));
    } else if constexpr (std::is_same_v<T, double>) {
      none = std::isnan(v) || (hasNoData && v == noData);
    } else {
      none = hasNoData && static_cast<double>(v) == noData;
    }
    dst[i] = none ? static_cast<Out>(kNoData) : static_cast<Out>(v);
  }
}

// The decoded samples of a band of the kept rows, held as the file's kind
// needs: floats, or doubles for the wide kinds. Row r of the band is row
// y0 + r of the picture; `width` columns each.
struct Band {
  uint64_t y0 = 0;
  uint64_t width = 0;
  std::vector<float> narrow;
  std::vector<double> wide;
};

// Converts `count` samples of `kind` at `src` into `band` from index `at`.
void convertSamples(SampleKind kind, const uint8_t* src, Band& band, uint64_t at, uint64_t count, bool hasNoData,
                    double noData) {
  auto narrow = [&] { return band.narrow.data() + at; };
  auto wide = [&] { return band.wide.data() + at; };
  switch (kind) {
    case SampleKind::kU8: convertRun<uint8_t>(src, narrow(), count, hasNoData, noData); break;
    case SampleKind::kI8: convertRun<int8_t>(src, narrow(), count, hasNoData, noData); break;
    case SampleKind::kU16: convertRun<uint16_t>(src, narrow(), count, hasNoData, noData); break;
    case SampleKind::kI16: convertRun<int16_t>(src, narrow(), count, hasNoData, noData); break;
    case SampleKind::kU32: convertRun<uint32_t>(src, wide(), count, hasNoData, noData); break;
    case SampleKind::kI32: convertRun<int32_t>(src, wide(), count, hasNoData, noData); break;
    case SampleKind::kF32: convertRun<float>(src, narrow(), count, hasNoData, noData); break;
    case SampleKind::kF64: convertRun<double>(src, wide(), count, hasNoData, noData); break;
  }
}

std::string libraryReason(const TiffMessages& messages, const std::string& what) {
  return what + (messages.error.empty() ? "" : " (libtiff: " + messages.error + ")");
}

// The layout of the image's samples, checked against the file.
struct Layout {
  uint32_t width = 0, height = 0;
  SampleKind kind = SampleKind::kU8;
  uint64_t sampleBytes = 0;
  bool tiled = false;
  uint32_t chunkWidth = 0, chunkHeight = 0;  // a tile, or the width and rows of a strip
  bool hasNoData = false;
  double noData = 0;
};

Status readLayout(TIFF* tif, uint64_t fileBytes, Layout* layout) {
  uint32_t width = 0, height = 0;
  uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
      width == 0 || height == 0) {
    return fail(FailureCode::kRefused, "the TIFF gives no width or height above 0");
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  if (spp != 1) {
    return fail(FailureCode::kRefused, "the TIFF holds " + decimal(spp) + " samples a pixel; world heights are read from a TIFF of one "
                       "sample a pixel (a single band)");
  }
  if (photometric == PHOTOMETRIC_PALETTE) {
    return fail(FailureCode::kRefused, "the TIFF is a palette image: its samples are colour indices, not heights");
  }
  if (!sampleKindOf(format, bits, &layout->kind)) {
    return fail(FailureCode::kRefused, "the TIFF's samples are " + decimal(bits) + "-bit " + formatName(format) +
                           "; world heights are read from 8-, 16- or 32-bit integers or 32- or 64-bit floats");
  }
  if (width > 2147483647 || height > 2147483647) return fail(FailureCode::kRefused, "the TIFF is wider or taller than 2147483647");
  layout->width = width;
  layout->height = height;
  layout->sampleBytes = bits / 8;
  if (!decodedSizeFits(uint64_t{width} * height * layout->sampleBytes, fileBytes)) {
    return fail(FailureCode::kRefused, decodedSizeReason("TIFF", width, height, layout->sampleBytes, fileBytes));
  }
  layout->tiled = TIFFIsTiled(tif) != 0;
  if (layout->tiled) {
    uint32_t tw = 0, th = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
        th == 0) {
      return fail(FailureCode::kRefused, "the TIFF is tiled but gives no tile size above 0");
    }
    layout->chunkWidth = tw;
    layout->chunkHeight = th;
  } else {
    uint32_t rows = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    layout->chunkWidth = width;
    layout->chunkHeight = std::clamp<uint32_t>(rows, 1, height);
  }
  // One chunk is decoded at a time: it too must be what the file can give.
  const uint64_t chunkBytes = uint64_t{layout->chunkWidth} * layout->chunkHeight * layout->sampleBytes;
  if (!decodedSizeFits(chunkBytes, fileBytes)) {
    return fail(FailureCode::kRefused, "the TIFF claims " + std::string(layout->tiled ? "tiles" : "strips") + " of " +
                           decimal(layout->chunkWidth) + " x " + decimal(layout->chunkHeight) + " samples (" +
                           decimal(chunkBytes) + " bytes decoded) from a file of " + decimal(fileBytes) +
                           " bytes, more than any compression gives");
  }
  // libtiff gives the no-data text with its length, not always ended by 0.
  uint32_t noDataLength = 0;
  char* noDataText = nullptr;
  if (TIFFGetField(tif, TIFFTAG_GDAL_NODATA, &noDataLength, &noDataText) == 1 && noDataText != nullptr) {
    const std::string noData(noDataText, strnlen(noDataText, std::min<uint32_t>(noDataLength, 256)));
    char* end = nullptr;
    const double value = std::strtod(noData.c_str(), &end);
    // An unreadable no-data text marks nothing.
    if (end != noData.c_str()) {
      layout->hasNoData = true;
      layout->noData = value;
    }
  }
  return {};
}

// The most one strip or tile may take while it is read: the floor, and
// what the kept rows of the picture hold in the file's samples.
uint64_t pieceLimitOf(const Layout& layout, uint32_t keptHeight) {
  return kDecodedFloorBytes + uint64_t{keptHeight} * layout.width * layout.sampleBytes;
}

// Refuses, before anything of its size is allocated, a strip or tile that
// alone would take more than `limit`: its bytes in the file are read whole
// (`stored`), and of a tile its rows down to the last kept one are decoded
// (`decoded`).
Status checkPiece(const Layout& layout, uint64_t y0, uint64_t x0, uint64_t stored, uint64_t decoded, uint64_t limit,
                  uint32_t keptHeight) {
  if (stored <= limit && decoded <= limit) return {};
  const char* piece = layout.tiled ? "tile" : "strip";
  return fail(FailureCode::kRefused,
              std::string("the TIFF ") + piece + " at row " + decimal(y0) + ", column " + decimal(x0) + " takes " +
                  decimal(std::max(stored, decoded)) + " bytes " + (stored > limit ? "in the file" : "decoded") +
                  ", more than the " + decimal(limit) + " bytes its " + decimal(keptHeight) +
                  " rows that are used allow (a " + piece + " is read whole); rewrite it in small tiles or strips, "
                  "for example with gdal_translate -co TILED=YES, or -co BLOCKYSIZE=1 for strips of one row");
}

// Decodes the chunk rows [begin, end) (strips, or rows of tiles) into
// `band`, through `tif`, no further than the last kept row `keptH` and the
// kept columns `keptW`: a strip row by row, a tile down to the last kept
// row, so that what is held is one row, or the kept rows of one tile.
Status readChunkRows(TIFF* tif, const Layout& layout, Band& band, uint32_t keptW, uint32_t keptH, uint64_t begin,
                     uint64_t end, const TiffMessages& messages) {
  const uint64_t limit = pieceLimitOf(layout, keptH);
  auto failure = [&](uint64_t y0, uint64_t x0) {
    return fail(FailureCode::kRefused,
                libraryReason(messages, std::string("cannot decode the TIFF ") + (layout.tiled ? "tile" : "strip") +
                                            " at row " + decimal(y0) + ", column " + decimal(x0)));
  };
  std::vector<uint8_t> buffer;
  for (uint64_t c = begin; c < end; ++c) {
    const uint64_t y0 = c * layout.chunkHeight;
    const uint64_t keptRows = std::min<uint64_t>(layout.chunkHeight, keptH - y0);
    if (!layout.tiled) {
      const uint32_t strip = TIFFComputeStrip(tif, static_cast<uint32_t>(y0), 0);
      if (Status fits = checkPiece(layout, y0, 0, TIFFGetStrileByteCount(tif, strip), 0, limit, keptH); !fits.ok()) {
        return fits;
      }
      const uint64_t rowBytes = std::max<uint64_t>(uint64_t{layout.width} * layout.sampleBytes,
                                                   static_cast<uint64_t>(std::max<int64_t>(TIFFScanlineSize64(tif), 0)));
      buffer.resize(rowBytes);
      for (uint64_t r = 0; r < keptRows; ++r) {
        if (TIFFReadScanline(tif, buffer.data(), static_cast<uint32_t>(y0 + r), 0) < 0) return failure(y0, 0);
        convertSamples(layout.kind, buffer.data(), band, (y0 + r - band.y0) * keptW, keptW, layout.hasNoData,
                       layout.noData);
      }
      continue;
    }
    const uint64_t tileRowBytes = uint64_t{layout.chunkWidth} * layout.sampleBytes;
    const uint64_t need = keptRows * tileRowBytes;
    for (uint64_t x0 = 0; x0 < keptW; x0 += layout.chunkWidth) {
      const uint32_t tile = TIFFComputeTile(tif, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), 0, 0);
      if (Status fits = checkPiece(layout, y0, x0, TIFFGetStrileByteCount(tif, tile), need, limit, keptH);
          !fits.ok()) {
        return fits;
      }
      buffer.resize(need);
      // Decoding stops once the rows asked for are out.
      if (TIFFReadEncodedTile(tif, tile, buffer.data(), static_cast<tmsize_t>(need)) != static_cast<tmsize_t>(need)) {
        return failure(y0, x0);
      }
      const uint64_t cols = std::min<uint64_t>(layout.chunkWidth, keptW - x0);
      for (uint64_t r = 0; r < keptRows; ++r) {
        convertSamples(layout.kind, buffer.data() + r * tileRowBytes, band, (y0 + r - band.y0) * keptW + x0, cols,
                       layout.hasNoData, layout.noData);
      }
    }
  }
  return {};
}

// The floating-point predictor of TIFF (predictor 3) over one row of
// `width` samples into `out`: the bytes of the samples in planes, the most
// significant first, then each byte less the one before it. It makes the
// row compress better and faster; libtiff and GDAL undo it on reading.
void predictFloatRow(const float* row, uint64_t width, uint8_t* out) {
  for (uint64_t x = 0; x < width; ++x) {
    uint32_t bits;
    std::memcpy(&bits, row + x, 4);
    out[x] = static_cast<uint8_t>(bits >> 24);
    out[width + x] = static_cast<uint8_t>(bits >> 16);
    out[2 * width + x] = static_cast<uint8_t>(bits >> 8);
    out[3 * width + x] = static_cast<uint8_t>(bits);
  }
  for (uint64_t i = 4 * width; i-- > 1;) out[i] = static_cast<uint8_t>(out[i] - out[i - 1]);
}

// libtiff's output file: the bytes in memory, to be written through the
// safe writer once complete.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  const uint64_t n = f->pos >= f->bytes.size() ? 0 : std::min<uint64_t>(size, f->bytes.size() - f->pos);
  std::memcpy(buf, f->bytes.data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t memWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  const uint64_t end = f->pos + static_cast<uint64_t>(size);
  if (end > f->bytes.size()) {
    if (end > f->bytes.capacity()) f->bytes.reserve(std::max<uint64_t>(end, 2 * f->bytes.capacity()));
    f->bytes.resize(end);
  }
  std::memcpy(f->bytes.data() + f->pos, buf, static_cast<size_t>(size));
  f->pos = end;
  return size;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  const uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->bytes.size() : 0;
  f->pos = base + off;
  return f->pos;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

}  // namespace

Status readTiffRows(const std::string& path, const RowSink& sink, uint64_t waveBytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(FailureCode::kRefused, std::string("cannot open: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) {
    return fail(FailureCode::kRefused, "a TIFF is read out of order, so it must be a regular file, not a pipe or a device");
  }
  const auto fileBytes = static_cast<uint64_t>(st.st_size);
  TiffMessages messages;
  const uint64_t maxAlloc = kDecodedFloorBytes + kDecodedPerFileByte * std::min<uint64_t>(fileBytes, uint64_t{1} << 40);
  auto options = makeTiffOptions(&messages, maxAlloc);
  if (options == nullptr) throw std::bad_alloc();
  // "m": read, never map the file, so that a file cut short while read is
  // an error, not a fault.
  TiffHandle tif(TIFFOpenExt(path.c_str(), "rm", options.get()));
  if (tif == nullptr) return fail(FailureCode::kRefused, libraryReason(messages, "not a TIFF file libtiff can open"));
  Layout layout;
  if (Status read = readLayout(tif.get(), fileBytes, &layout); !read.ok()) return read;
  PictureShape shape{layout.width, layout.height, 0};
  shape.wideValues = isWide(layout.kind);
  const Result<KeptRows> began = sink.begin(shape);
  if (!began.ok()) return began.status();
  const KeptRows kept = began.value();
  const uint32_t keptW = kept.endColumn, keptH = kept.endRow;
  if (keptW == 0 || kept.firstRow >= keptH) return {};
  const uint64_t firstChunk = kept.firstRow / layout.chunkHeight;
  const uint64_t endChunk = (uint64_t{keptH} + layout.chunkHeight - 1) / layout.chunkHeight;
  // What libtiff may allocate at once is now bounded by the rows used, not
  // the file: each handle that decodes is opened with that bound.
  tif.reset();
  const uint64_t decodeAlloc = std::min(maxAlloc, pieceLimitOf(layout, keptH));
  // Chunk rows decode on every core, each range through a handle of its own
  // (libtiff shares nothing between handles), a wave of them at a time:
  // each wave is delivered, in order, before the next is decoded, so that
  // what is held is a wave, never more than the kept rows.
  struct Reader {
    TiffMessages messages;
    std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options;
    TiffHandle tif;
  };
  std::mutex poolMutex;
  std::vector<std::unique_ptr<Reader>> pool;
  auto take = [&]() -> std::unique_ptr<Reader> {
    {
      std::lock_guard<std::mutex> lock(poolMutex);
      if (!pool.empty()) {
        std::unique_ptr<Reader> reader = std::move(pool.back());
        pool.pop_back();
        reader->messages.error.clear();
        return reader;
      }
    }
    auto reader = std::make_unique<Reader>();
    reader->options = makeTiffOptions(&reader->messages, decodeAlloc);
    // Without options the handle stays empty, which fails as an open would.
    if (reader->options != nullptr) reader->tif.reset(TIFFOpenExt(path.c_str(), "rm", reader->options.get()));
    // What libtiff said while opening (a tag it passed over) is no reason of
    // a decode: a handle taken again from the pool has none either, so which
    // of the two a range gets does not change what a failure says.
    if (reader->tif != nullptr) reader->messages.error.clear();
    return reader;
  };
  const unsigned threads = defaultThreadCount();
  const uint64_t heldBytes = shape.wideValues ? sizeof(double) : sizeof(float);
  const uint64_t chunkRowBytes = uint64_t{layout.chunkHeight} * keptW * heldBytes;
  const uint64_t perWave = std::max<uint64_t>({1, waveBytes / chunkRowBytes, uint64_t{threads} * 2});
  Band band;
  band.width = keptW;
  std::vector<double> values(keptW);
  for (uint64_t w0 = firstChunk; w0 < endChunk; w0 += perWave) {
    const uint64_t w1 = std::min(endChunk, w0 + perWave);
    band.y0 = w0 * layout.chunkHeight;
    const uint64_t rows = std::min<uint64_t>(w1 * layout.chunkHeight, keptH) - band.y0;
    if (shape.wideValues) {
      band.wide.resize(rows * keptW);
    } else {
      band.narrow.resize(rows * keptW);
    }
    const uint64_t count = w1 - w0;
    const uint64_t perRange = std::max<uint64_t>(1, (count + uint64_t{threads} * 4 - 1) / (uint64_t{threads} * 4));
    FirstFailure failure;
    parallelFor(count, perRange, threads, [&](uint64_t begin, uint64_t end) {
      std::unique_ptr<Reader> reader = take();
      if (reader->tif == nullptr) {
        failure.record(w0 + begin,
                       Failure{FailureCode::kRefused, libraryReason(reader->messages, "cannot open the TIFF again")});
        return;
      }
      if (Status read = readChunkRows(reader->tif.get(), layout, band, keptW, keptH, w0 + begin, w0 + end,
                                      reader->messages);
          !read.ok()) {
        failure.record(w0 + begin, read.failure());
      }
      std::lock_guard<std::mutex> lock(poolMutex);
      pool.push_back(std::move(reader));
    }, &failure);
    if (failure.failed()) return fail(FailureCode::kRefused, failure.reason());
    for (uint64_t y = std::max<uint64_t>(band.y0, kept.firstRow); y < band.y0 + rows; ++y) {
      const uint64_t at = (y - band.y0) * keptW;
      if (shape.wideValues) {
        std::copy_n(band.wide.data() + at, keptW, values.data());
      } else {
        std::copy_n(band.narrow.data() + at, keptW, values.data());
      }
      SampleRow row;
      row.values = values.data();
      sink.row(static_cast<uint32_t>(y), row);
    }
  }
  return {};
}

Status readTiff(FloatImage& image, const std::string& path, const FloatCrop& crop) {
  return readWholeFloat(image, crop, [&path](const RowSink& sink) { return readTiffRows(path, sink); });
}

Status writeTiffRows(uint32_t width, uint32_t height, const FloatRowSource& rowAt, const std::string& path,
                     Warnings* warnings, const GeoReference* geo) {
  if (width == 0 || height == 0) return fail(FailureCode::kRefused, "a TIFF needs at least one pixel");
  const uint64_t rowBytes = 4 * uint64_t{width};
  const uint64_t rowsPerStrip = std::clamp<uint64_t>(kStripBytes / rowBytes, 1, height);
  const uint64_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  // Past 4 GiB the offsets of a classic TIFF would overflow.
  const bool big = rowBytes * height > (uint64_t{4} << 30) - (uint64_t{64} << 20);
  TiffMessages messages;
  auto options = makeTiffOptions(&messages, 0);
  if (options == nullptr) throw std::bad_alloc();
  MemoryFile out;
  TiffHandle tif(TIFFClientOpenExt(path.c_str(), big ? "w8" : "w", &out, memRead, memWrite, memSeek, memClose,
                                   memSize, memMap, memUnmap, options.get()));
  if (tif == nullptr) return fail(FailureCode::kRefused, libraryReason(messages, "cannot start the TIFF"));
  TIFF* t = tif.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rowsPerStrip));
  if (geo != nullptr) setGeoTiffTags(t, *geo);
  // The strips are made and compressed here, on every core; libtiff then
  // lays them out, each freed once copied, so that little more than the
  // compressed file is held at any time.
  const unsigned threads = defaultThreadCount();
  std::vector<std::vector<uint8_t>> packed(strips);
  parallelFor(strips, 1, threads, [&](uint64_t begin, uint64_t end) {
    std::vector<float> row(width);
    std::vector<uint8_t> plain;
    for (uint64_t strip = begin; strip < end; ++strip) {
      const uint64_t rows = std::min(rowsPerStrip, height - strip * rowsPerStrip);
      plain.resize(rows * rowBytes);
      for (uint64_t r = 0; r < rows; ++r) {
        rowAt(strip * rowsPerStrip + r, row.data());
        predictFloatRow(row.data(), width, plain.data() + r * rowBytes);
      }
      uLongf size = compressBound(static_cast<uLong>(plain.size()));
      packed[strip].resize(size);
      if (compress2(packed[strip].data(), &size, plain.data(), static_cast<uLong>(plain.size()), kDeflateLevel) !=
          Z_OK) {
        throw std::bad_alloc();  // zlib fails only for want of memory
      }
      packed[strip].resize(size);
      packed[strip].shrink_to_fit();
    }
  });
  uint64_t total = 0;
  for (const auto& p : packed) total += p.size();
  out.bytes.reserve(total + (uint64_t{1} << 16) + 16 * strips);
  for (uint64_t strip = 0; strip < strips; ++strip) {
    const auto size = static_cast<tmsize_t>(packed[strip].size());
    if (TIFFWriteRawStrip(t, static_cast<uint32_t>(strip), packed[strip].data(), size) != size) {
      return fail(FailureCode::kRefused, libraryReason(messages, "cannot lay out the TIFF strip " + decimal(strip)));
    }
    std::vector<uint8_t>().swap(packed[strip]);
  }
  if (TIFFWriteDirectory(t) == 0) return fail(FailureCode::kRefused, libraryReason(messages, "cannot lay out the TIFF directory"));
  tif.reset();
  return writeFileSafely(path, out.bytes.data(), out.bytes.size(), warnings);
}

Status writeTiff(const FloatImage& image, const std::string& path, Warnings* warnings, const GeoReference* geo) {
  if (Status whole = checkWholeImage(image); !whole.ok()) return whole;
  return writeTiffRows(
      image.width, image.height,
      [&image](uint64_t y, float* row) {
        std::memcpy(row, image.samples.data() + y * image.width, 4 * size_t{image.width});
      },
      path, warnings, geo);
}
