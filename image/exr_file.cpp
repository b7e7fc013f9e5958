#include "image/exr_file.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/progress.h"
#include "platform/staged_file.h"

namespace {

// Rows decoded at a time.
constexpr uint64_t kRowsPerRead = 64;

// What the reader needs to know of a header before the library reads the
// file: enough to bound what the library will allocate.
struct ExrSummary {
  int64_t xMin = 0, yMin = 0, xMax = -1, yMax = -1;
  bool haveWindow = false;
  int compression = 0;
  bool tiled = false;
  uint32_t tileX = 0, tileY = 0;
  uint64_t channels = 0;
};

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

// Scan lines in one chunk, by compression (none, RLE, ZIPS, ZIP, PIZ,
// PXR24, B44, B44A, DWAA, DWAB).
uint64_t linesPerChunk(int compression) {
  static constexpr uint64_t kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  return compression >= 0 && compression < 10 ? kLines[compression] : 1;
}

Status summarise(const std::vector<uint8_t>& head, ExrSummary* s) {
  if (head.size() < 8 || le32(head.data()) != 20000630) return fail(FailureCode::kRefused, "not an OpenEXR file");
  const uint32_t version = le32(head.data() + 4);
  if (version & 0x800) return fail(FailureCode::kRefused, "the OpenEXR file holds deep data; only flat images hold heights");
  if (version & 0x1000) return fail(FailureCode::kRefused, "the OpenEXR file has several parts; only single-part files are read");
  s->tiled = (version & 0x200) != 0;
  size_t pos = 8;
  auto cString = [&](std::string* out) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(head.data() + pos, 0, head.size() - pos));
    if (end == nullptr) return false;
    out->assign(reinterpret_cast<const char*>(head.data() + pos), static_cast<size_t>(end - head.data()) - pos);
    pos = static_cast<size_t>(end - head.data()) + 1;
    return true;
  };
  for (;;) {
    if (pos >= head.size()) break;
    std::string name, type;
    if (!cString(&name)) break;
    if (name.empty()) return {};
    if (!cString(&type) || head.size() - pos < 4) break;
    const uint32_t size = le32(head.data() + pos);
    pos += 4;
    if (size > head.size() - pos) break;
    const uint8_t* v = head.data() + pos;
    if (name == "dataWindow" && type == "box2i" && size == 16) {
      s->xMin = static_cast<int32_t>(le32(v));
      s->yMin = static_cast<int32_t>(le32(v + 4));
      s->xMax = static_cast<int32_t>(le32(v + 8));
      s->yMax = static_cast<int32_t>(le32(v + 12));
      s->haveWindow = true;
    } else if (name == "compression" && type == "compression" && size == 1) {
      s->compression = v[0];
    } else if (name == "tiles" && type == "tiledesc" && size == 9) {
      s->tileX = le32(v);
      s->tileY = le32(v + 4);
    } else if (name == "channels" && type == "chlist") {
      // Entries: a name, then 16 bytes; a lone 0 ends the list.
      for (uint32_t i = 0; i < size && v[i] != 0;) {
        const void* end = std::memchr(v + i, 0, size - i);
        if (end == nullptr) break;
        i = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - v) + 1 + 16;
        ++s->channels;
      }
    }
    pos += size;
  }
  return fail(FailureCode::kRefused, "the OpenEXR header is cut short or longer than " + decimal(kMaxExrHeader) + " bytes");
}

// Bounds what the library would allocate for the file's claims by its bytes.
Status checkClaims(const ExrSummary& s, uint64_t fileBytes) {
  if (!s.haveWindow || s.xMax < s.xMin || s.yMax < s.yMin) {
    return fail(FailureCode::kRefused, "the OpenEXR file has no data window, or an empty one");
  }
  const uint64_t width = static_cast<uint64_t>(s.xMax - s.xMin + 1), height = static_cast<uint64_t>(s.yMax - s.yMin + 1);
  if (width > 2147483647 || height > 2147483647) return fail(FailureCode::kRefused, "the OpenEXR image is wider or taller than 2147483647");
  const uint64_t channels = std::max<uint64_t>(s.channels, 1);
  if (!decodedSizeFits(width * height * 4 * channels, fileBytes)) {
    return fail(FailureCode::kRefused, decodedSizeReason("OpenEXR image", static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                         4 * channels, fileBytes));
  }
  uint64_t chunks = (height + linesPerChunk(s.compression) - 1) / linesPerChunk(s.compression);
  if (s.tiled) {
    if (s.tileX == 0 || s.tileY == 0) return fail(FailureCode::kRefused, "the OpenEXR file is tiled but gives no tile size above 0");
    chunks = ((width + s.tileX - 1) / s.tileX) * ((height + s.tileY - 1) / s.tileY);
  }
  // Every chunk has an 8-byte offset in the file's table.
  if (chunks > fileBytes / 8) {
    return fail(FailureCode::kRefused, "the OpenEXR file claims " + decimal(chunks) + " chunks, more than its " + decimal(fileBytes) +
                           " bytes can locate");
  }
  return {};
}

// The name of the one channel that holds the heights.
Result<std::string> heightChannel(const Imf::ChannelList& channels) {
  if (channels.findChannel("Y") != nullptr) return std::string("Y");
  if (channels.findChannel("R") != nullptr) return std::string("R");
  std::string names;
  int count = 0;
  for (auto it = channels.begin(); it != channels.end(); ++it, ++count) {
    names += std::string(count > 0 ? ", " : "") + it.name();
  }
  if (count == 1) return std::string(channels.begin().name());
  return Failure{FailureCode::kRefused,
                 count == 0 ? "the OpenEXR file has no channel"
                            : "the OpenEXR file has " + decimal(count) + " channels (" + names +
                                  ") and none is \"Y\" or \"R\"; heights are read from \"Y\", \"R\" or a lone channel"};
}

// The library's output file: the bytes in memory, to be written through the
// safe writer once complete.
class MemoryStream : public Imf::OStream {
 public:
  explicit MemoryStream(const char* name) : Imf::OStream(name) {}
  void write(const char c[], int n) override {
    const uint64_t end = pos_ + static_cast<uint64_t>(n);
    if (end > bytes.size()) bytes.resize(end);
    std::memcpy(bytes.data() + pos_, c, static_cast<size_t>(n));
    pos_ = end;
  }
  uint64_t tellp() override { return pos_; }
  void seekp(uint64_t pos) override { pos_ = pos; }
  std::vector<char> bytes;

 private:
  uint64_t pos_ = 0;
};

Status readWithLibrary(FloatImage& image, const std::string& path, const FloatCrop& crop) {
  // The calling thread alone decodes: the run's threads are its own.
  Imf::InputFile file(path.c_str(), 0);
  const Imf::Header& header = file.header();
  const Result<std::string> found = heightChannel(header.channels());
  if (!found.ok()) return found.status();
  const std::string& channel = found.value();
  const Imf::PixelType type = header.channels().findChannel(channel.c_str())->type;
  if (type != Imf::HALF && type != Imf::FLOAT) {
    return fail(FailureCode::kRefused, "the OpenEXR channel \"" + channel +
                                           "\" holds unsigned integers; heights are read from half or float samples");
  }
  const Imath::Box2i window = header.dataWindow();
  const auto width = static_cast<uint32_t>(int64_t{window.max.x} - window.min.x + 1);
  const auto height = static_cast<uint32_t>(int64_t{window.max.y} - window.min.y + 1);
  // Every failure of an OpenEXR read is a refusal, this one too.
  if (Status fits = checkKeptSamples(crop, width, height); !fits.ok()) return fail(FailureCode::kRefused, fits.reason());
  startFloatImage(image, width, height, crop);
  const uint64_t keptW = image.keptWidth, keptH = image.keptHeight;
  std::vector<float> rows(width * std::min<uint64_t>(kRowsPerRead, height));
  std::vector<float> samples;
  for (uint64_t y0 = 0; y0 < keptH; y0 += kRowsPerRead) {
    const uint64_t count = std::min<uint64_t>(kRowsPerRead, keptH - y0);
    // The slice's origin is where pixel (min.x, min.y + y0) lands, the
    // library's way of placing a window of rows.
    const int64_t first = window.min.y + static_cast<int64_t>(y0);
    const auto origin = reinterpret_cast<intptr_t>(rows.data()) -
                        static_cast<intptr_t>(window.min.x) * 4 - static_cast<intptr_t>(first) * width * 4;
    Imf::FrameBuffer frame;
    frame.insert(channel.c_str(), Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(origin), 4, size_t{4} * width));
    file.setFrameBuffer(frame);
    file.readPixels(static_cast<int>(first), static_cast<int>(first + static_cast<int64_t>(count) - 1));
    samples.resize((y0 + count) * keptW);
    for (uint64_t r = 0; r < count; ++r) {
      std::memcpy(samples.data() + (y0 + r) * keptW, rows.data() + r * width, keptW * 4);
    }
  }
  image.samples = std::move(samples);
  return {};
}

}  // namespace

Status readExr(FloatImage& image, const std::string& path, const FloatCrop& crop) {
  image = FloatImage{};
  InputFile input;
  if (Status opened = input.open(path, InputFile::Kind::kRegularOnly); !opened.ok()) {
    return fail(FailureCode::kRefused, "cannot open: " + opened.reason() +
                                           " (an OpenEXR file is read out of order, so it must be a regular file)");
  }
  std::vector<uint8_t> head;
  if (Status read = input.readUpTo(kMaxExrHeader, &head); !read.ok()) {
    return fail(FailureCode::kRefused, "cannot read: " + read.reason());
  }
  const auto fileBytes = static_cast<uint64_t>(input.regularSize());
  input.close();
  ExrSummary summary;
  if (Status summarised = summarise(head, &summary); !summarised.ok()) return summarised;
  if (Status claims = checkClaims(summary, fileBytes); !claims.ok()) return claims;
  try {
    if (Status read = readWithLibrary(image, path, crop); !read.ok()) {
      image = FloatImage{};
      return read;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    image = FloatImage{};
    return fail(FailureCode::kRefused, std::string("the OpenEXR library cannot read it: ") + e.what());
  }
  return {};
}

Status writeExr(const FloatImage& image, const std::string& path, std::string* warning) {
  if (Status whole = checkWholeImage(image); !whole.ok()) return whole;
  if (image.width > 2147483647 || image.height > 2147483647) {
    return fail(FailureCode::kRefused, "an OpenEXR image is at most 2147483647 pixels wide and tall");
  }
  MemoryStream stream(path.c_str());
  try {
    Imf::Header header(static_cast<int>(image.width), static_cast<int>(image.height));
    header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
    header.compression() = Imf::ZIP_COMPRESSION;
    Imf::OutputFile file(stream, header, 0);
    Imf::FrameBuffer frame;
    // The library takes a mutable base but only reads through it.
    frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(image.samples.data())), 4,
                                 size_t{4} * image.width));
    file.setFrameBuffer(frame);
    // Compressing a large map takes seconds: written a band of rows at a
    // time, so that the progress line can show it.
    Progress progress("compressing the OpenEXR image", image.height, "rows");
    constexpr uint32_t kBandRows = 64;
    for (uint32_t y = 0; y < image.height;) {
      const uint32_t rows = std::min(kBandRows, static_cast<uint32_t>(image.height) - y);
      file.writePixels(static_cast<int>(rows));
      progress.advance(rows);
      y += rows;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return fail(FailureCode::kRefused, std::string("the OpenEXR library cannot write it: ") + e.what());
  }
  return writeFileSafely(path, stream.bytes.data(), stream.bytes.size(), warning);
}
