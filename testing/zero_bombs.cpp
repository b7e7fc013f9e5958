#include "testing/zero_bombs.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace {

constexpr uint64_t kPieceBytes = uint64_t{1} << 20;

// `count` zeros (at most kPieceBytes) as raw deflate blocks ending on a
// byte boundary (a full flush), as any fresh stream would code them: each
// piece of the same size is the same bytes, so pieces can be repeated.
std::vector<uint8_t> zeroBlocks(uint64_t count) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> in(count, 0), out(compressBound(static_cast<uLong>(count)) + 64);
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(count);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FULL_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

void putBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

}  // namespace

std::vector<uint8_t> zlibZeros(uint64_t count) {
  std::vector<uint8_t> out = {0x78, 0xDA};
  const std::vector<uint8_t> piece = zeroBlocks(kPieceBytes);
  out.reserve(2 + (count / kPieceBytes + 1) * piece.size() + 64);
  for (uint64_t n = count / kPieceBytes; n > 0; --n) out.insert(out.end(), piece.begin(), piece.end());
  if (count % kPieceBytes != 0) {
    const std::vector<uint8_t> rest = zeroBlocks(count % kPieceBytes);
    out.insert(out.end(), rest.begin(), rest.end());
  }
  // A last, empty block of fixed codes: BFINAL 1, BTYPE 01, end of block.
  out.push_back(0x03);
  out.push_back(0x00);
  // Adler-32 of zeros: the first sum stays 1, the second counts them.
  putBigEndian32(out, static_cast<uint32_t>(count % 65521) << 16 | 1);
  return out;
}

bool writeZeroTiff(const std::string& path, uint32_t width, uint32_t height, bool tiled) {
  const uint32_t tileWidth = (width + 15) / 16 * 16, tileHeight = (height + 15) / 16 * 16;
  const uint64_t bytes = 4 * (tiled ? uint64_t{tileWidth} * tileHeight : uint64_t{width} * height);
  const std::vector<uint8_t> data = zlibZeros(bytes);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "w"));
  if (tif == nullptr) return false;
  TIFF* t = tif.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  auto* raw = const_cast<uint8_t*>(data.data());
  const auto size = static_cast<tmsize_t>(data.size());
  if (tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tileWidth);
    TIFFSetField(t, TIFFTAG_TILELENGTH, tileHeight);
    if (TIFFWriteRawTile(t, 0, raw, size) != size) return false;
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    if (TIFFWriteRawStrip(t, 0, raw, size) != size) return false;
  }
  return TIFFWriteDirectory(t) != 0;
}

std::vector<uint8_t> zeroPng(uint32_t width, uint32_t height, int depth, bool interlaced) {
  auto chunk = [](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    putBigEndian32(out, static_cast<uint32_t>(data.size()));
    const size_t from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, nullptr, 0);
    // crc32 takes at most 4 GiB at a time.
    for (size_t at = from; at < out.size(); at += size_t{1} << 30) {
      const size_t n = std::min(out.size() - at, size_t{1} << 30);
      crc = crc32(crc, out.data() + at, static_cast<uInt>(n));
    }
    putBigEndian32(out, static_cast<uint32_t>(crc));
  };
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  putBigEndian32(header, width);
  putBigEndian32(header, height);
  header.insert(header.end(), {static_cast<uint8_t>(depth), 0, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)});
  chunk(out, "IHDR", header);
  // Each row: its filter byte (0, none) and its samples, all zeros; an
  // interlaced picture has the rows of its seven passes, each of its own
  // width (x0, y0, x step, y step).
  static constexpr uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  auto bytesOf = [depth](uint64_t w, uint64_t h) {
    return w == 0 || h == 0 ? 0 : h * ((w * static_cast<uint64_t>(depth) + 7) / 8 + 1);
  };
  uint64_t total = interlaced ? 0 : bytesOf(width, height);
  if (interlaced) {
    for (const auto& p : kPasses) {
      const uint64_t w = width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0;
      const uint64_t h = height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0;
      total += bytesOf(w, h);
    }
  }
  chunk(out, "IDAT", zlibZeros(total));
  chunk(out, "IEND", {});
  return out;
}
