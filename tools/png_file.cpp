/*
 * Turns an image held as blue, green, red bytes into a complete PNG in memory, uncompressed, and
 * can pass the result on to be written to a path. Encoding starts with the size and scale checks;
 * then one pass over the pixels picks the colour type, a second lays out the scaled scanlines, and
 * these are wrapped in a zlib stream and put between the other chunks. The CRC covers each chunk,
 * the Adler-32 the scanlines alone. The one thing kept between calls is the CRC lookup table,
 * built on first use.
 */
#include "tools/png_file.h"

#include <array>
#include <cstring>
#include <unordered_map>

#include "platform/refusal.h"
#include "platform/staged_file.h"

namespace {

constexpr uint32_t kMaxScale = 64;
// A stored deflate block holds at most this many bytes.
constexpr size_t kMaxStoredBlock = 65535;

enum ColorType : uint8_t { kGray = 0, kRgb = 2, kPalette = 3 };

const std::array<uint32_t, 256>& crcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // The reflected form of the polynomial, low bit first. For n = 128 seven plain shifts leave
      // 1 and the eighth step gives 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// Big-endian, as PNG and the zlib trailer want it: 0x01020304 is appended as 1, 2, 3, 4.
void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the data only, while the CRC covers type and data. `start` is an offset
// because the inserts may move the buffer.
void putChunk(std::vector<uint8_t>* out, const char* type, const uint8_t* data, size_t size) {
  put32(out, static_cast<uint32_t>(size));
  size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  if (size > 0) out->insert(out->end(), data, data + size);
  put32(out, crc32(out->data() + start, out->size() - start));
}

// Packs a pixel as 0xRRGGBB, so {90, 0, 0}, a blue, becomes 0x00005A.
uint32_t rgbKey(const uint8_t* bgr) { return uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0]; }

// Returns 0 when `image` blown up by `scale` can be encoded, else -1 with a
// reason in `err`.
int checkEncodable(const RgbImage& image, uint32_t scale, std::string* err) {
  if (!image.sized) return refuse(err, "the image holds no pixels");
  if (scale < 1 || scale > kMaxScale) {
    return refuse(err, "scale is " + str(scale) + ", must be 1 to " + str(kMaxScale));
  }
  const uint64_t width = uint64_t{image.width} * scale;
  const uint64_t height = uint64_t{image.height} * scale;
  if (width == 0 || height == 0) return refuse(err, "the image is empty; a PNG needs at least one pixel");
  if (width * height > kMaxPngPixels) {
    return refuse(err, "the picture would be " + str(width) + " x " + str(height) + " pixels, more than the " +
                           str(kMaxPngPixels) + " encoded");
  }
  // Counts whole pixels in the buffer; a longer buffer passes.
  if (image.pixels.size() / 3 < uint64_t{image.width} * image.height) {
    return refuse(err, "the image buffer is shorter than its size");
  }
  return 0;
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc) {
  const std::array<uint32_t, 256>& table = crcTable();
  // Inverting on entry and exit lets a returned value be passed back as `crc` to continue over the
  // next bytes.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t adler32(const uint8_t* data, size_t size, uint32_t adler) {
  constexpr uint32_t kMod = 65521;
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  for (size_t i = 0; i < size;) {
    // 5552 bytes is the most that can be summed before b overflows.
    size_t end = std::min(size, i + 5552);
    for (; i < end; ++i) {
      a += data[i];
      b += a;
    }
    a %= kMod;
    b %= kMod;
  }
  return b << 16 | a;
}

bool encodePng(const RgbImage& image, uint32_t scale, std::vector<uint8_t>* out, std::string* err) {
  if (checkEncodable(image, scale, err) != 0) return false;
  const uint64_t width = uint64_t{image.width} * scale;
  const uint64_t height = uint64_t{image.height} * scale;
  const uint64_t pixelCount = uint64_t{image.width} * image.height;

  // The smallest pixel format that shows every colour exactly.
  bool gray = true;
  std::unordered_map<uint32_t, uint8_t> index;
  std::vector<uint8_t> palette;
  for (uint64_t i = 0; i < pixelCount; ++i) {
    const uint8_t* p = image.pixels.data() + 3 * i;
    if (p[0] != p[1] || p[1] != p[2]) gray = false;
    // Collecting stops after the 257th colour, which only marks that a palette is too small. Its
    // index wraps to 0 but is not read, because RGB is then chosen.
    if (index.size() <= 256 && index.find(rgbKey(p)) == index.end()) {
      if (index.size() < 256) palette.insert(palette.end(), {p[2], p[1], p[0]});
      index.emplace(rgbKey(p), static_cast<uint8_t>(index.size()));
    }
  }
  // Gray comes first: it also takes one byte per pixel but needs no palette chunk.
  const uint8_t colorType = gray ? kGray : index.size() <= 256 ? kPalette : kRgb;
  const uint64_t bytesPerPixel = colorType == kRgb ? 3 : 1;

  // Scanlines, each led by filter type 0 (none).
  const uint64_t lineBytes = 1 + width * bytesPerPixel;
  // The zero fill supplies the filter bytes; the loop below skips them.
  std::vector<uint8_t> raw(lineBytes * height);
  for (uint32_t y = 0; y < image.height; ++y) {
    uint8_t* line = raw.data() + uint64_t{y} * scale * lineBytes;
    uint8_t* q = line + 1;
    const uint8_t* p = image.row(y);
    for (uint32_t x = 0; x < image.width; ++x, p += 3) {
      for (uint32_t k = 0; k < scale; ++k) {
        if (colorType == kGray) {
          *q++ = p[0];
        } else if (colorType == kPalette) {
          *q++ = index[rgbKey(p)];
        } else {
          *q++ = p[2];
          *q++ = p[1];
          *q++ = p[0];
        }
      }
    }
    // Copies the finished line, filter byte included, to the other scale - 1 lines.
    for (uint32_t k = 1; k < scale; ++k) std::memcpy(line + k * lineBytes, line, lineBytes);
  }

  // A zlib stream of stored blocks: header, blocks, Adler-32 of the data.
  std::vector<uint8_t> zlib = {0x78, 0x01};
  zlib.reserve(raw.size() + raw.size() / kMaxStoredBlock * 5 + 16);
  for (size_t at = 0; at < raw.size();) {
    size_t n = std::min(kMaxStoredBlock, raw.size() - at);
    bool last = at + n == raw.size();
    // Final-block flag, then the length and its complement, low byte first: 24765 (0x60BD) gives
    // BD 60 42 9F.
    zlib.insert(zlib.end(), {static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>(n),
                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                             static_cast<uint8_t>(~n >> 8)});
    zlib.insert(zlib.end(), raw.begin() + static_cast<ptrdiff_t>(at), raw.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
  }
  put32(&zlib, adler32(raw.data(), raw.size()));

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Replaces whatever `out` held; a refused image returns earlier and leaves it untouched.
  out->assign(kSignature, kSignature + 8);
  std::vector<uint8_t> header;
  put32(&header, static_cast<uint32_t>(width));
  put32(&header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, colorType, 0, 0, 0});  // depth, type, deflate, adaptive filters, no interlace
  putChunk(out, "IHDR", header.data(), header.size());
  // PLTE has to stand before IDAT.
  if (colorType == kPalette) putChunk(out, "PLTE", palette.data(), palette.size());
  putChunk(out, "IDAT", zlib.data(), zlib.size());
  putChunk(out, "IEND", nullptr, 0);
  return true;
}

bool writePng(const RgbImage& image, uint32_t scale, const std::string& path, std::string* err) {
  std::vector<uint8_t> bytes;
  if (!encodePng(image, scale, &bytes, err)) return false;
  return writeFileSafely(path, bytes.data(), bytes.size(), err);
}
