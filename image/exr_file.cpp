/*
 * Reads one channel of heights from a single-part OpenEXR file, and writes heights back as one
 * such channel. A read first parses the head of the file by hand and weighs the sizes it claims
 * against the file's length; the library's C core then opens the path itself and decodes one chunk
 * or tile at a time. A decoded piece is cut to the kept columns in a band, and the band's rows go
 * to the sink top first. A write lets the C++ interface build the whole file in memory before the
 * safe writer gets the bytes.
 */
#include "image/exr_file.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <openexr.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "image/whole_picture.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/progress.h"
#include "platform/commit/staged_file.h"

namespace {

// What the reader needs to know of a header before the library reads the
// file: enough to bound what the library will allocate.
struct ExrSummary {
  // The corners are 32-bit in the file but held in 64 bits, so xMax - xMin + 1 cannot overflow:
  // from -2147483648 to 2147483647 it gives 4294967296. The defaults describe an empty window.
  int64_t xMin = 0, yMin = 0, xMax = -1, yMax = -1;
  bool haveWindow = false;
  int compression = 0;
  bool tiled = false;
  uint32_t tileX = 0, tileY = 0;
  uint64_t channels = 0;
};

// The caller must have four readable bytes at p. The top byte is widened to unsigned before its
// shift, because 128 or more shifted by 24 does not fit a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

// Scan lines in one chunk, by compression (none, RLE, ZIPS, ZIP, PIZ,
// PXR24, B44, B44A, DWAA, DWAB).
uint64_t linesPerChunk(int compression) {
  static constexpr uint64_t kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  // A code beyond the table counts one line a chunk, which gives the largest number of chunks and
  // so the strictest test in checkClaims.
  return compression >= 0 && compression < 10 ? kLines[compression] : 1;
}

// Walks the header's attributes in place and succeeds at one point alone, the empty name that ends
// the list. Each break means that the bytes ran out and falls through to the refusal at the end.
// Fields of s keep their defaults for attributes that do not appear.
Status summarise(const std::vector<uint8_t>& head, ExrSummary* s) {
  // The size test stands first so that the two 4-byte words at the start can be read.
  if (head.size() < 8 || le32(head.data()) != 20000630) return fail(FailureCode::kRefused, "not an OpenEXR file");
  const uint32_t version = le32(head.data() + 4);
  // Deep and multi-part files are turned away before the walk, which understands one header of a
  // flat image.
  if (version & 0x800) return fail(FailureCode::kRefused, "the OpenEXR file holds deep data; only flat images hold heights");
  if (version & 0x1000) return fail(FailureCode::kRefused, "the OpenEXR file has several parts; only single-part files are read");
  s->tiled = (version & 0x200) != 0;
  size_t pos = 8;
  // Takes the text up to the next zero byte and moves pos past that byte. Without a zero in the
  // rest of head it returns false and leaves pos alone.
  auto cString = [&](std::string* out) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(head.data() + pos, 0, head.size() - pos));
    if (end == nullptr) return false;
    out->assign(reinterpret_cast<const char*>(head.data() + pos), static_cast<size_t>(end - head.data()) - pos);
    pos = static_cast<size_t>(end - head.data()) + 1;
    return true;
  };
  // An attribute is a name, a type, a 4-byte size and that many bytes of value. Those not
  // recognised below are stepped over by their size.
  for (;;) {
    if (pos >= head.size()) break;
    std::string name, type;
    if (!cString(&name)) break;
    if (name.empty()) return {};
    // pos is never beyond head.size() here, so the subtraction cannot wrap round.
    if (!cString(&type) || head.size() - pos < 4) break;
    const uint32_t size = le32(head.data() + pos);
    pos += 4;
    // After this test the whole value lies within head, so the branches below may read v up to
    // size, and pos += size cannot leave the buffer.
    if (size > head.size() - pos) break;
    const uint8_t* v = head.data() + pos;
    // Name, type and size must all match before the value is read. A dataWindow of another type or
    // size is passed over, leaves haveWindow false and is refused in checkClaims.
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
      // The two sizes fill eight of the nine bytes; the last one is not needed for the count of
      // tiles.
      s->tileY = le32(v + 4);
    } else if (name == "channels" && type == "chlist") {
      // Entries: a name, then 16 bytes; a lone 0 ends the list.
      for (uint32_t i = 0; i < size && v[i] != 0;) {
        // The search is limited to the value, so a name without its zero ends the count. For the
        // channel "Y" alone, i goes from 0 to 1 + 1 + 16 = 18, where the closing 0 stands, and
        // channels is 1. An entry cut short can carry i past size, which ends the loop.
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
  // Has to come before the sizes are computed: a negative difference would turn into a huge
  // unsigned width or height.
  if (!s.haveWindow || s.xMax < s.xMin || s.yMax < s.yMin) {
    return fail(FailureCode::kRefused, "the OpenEXR file has no data window, or an empty one");
  }
  const uint64_t width = static_cast<uint64_t>(s.xMax - s.xMin + 1), height = static_cast<uint64_t>(s.yMax - s.yMin + 1);
  if (width > 2147483647 || height > 2147483647) return fail(FailureCode::kRefused, "the OpenEXR image is wider or taller than 2147483647");
  // A file without channels is measured as if it had one; heightChannel refuses it later with the
  // fitting reason.
  const uint64_t channels = std::max<uint64_t>(s.channels, 1);
  // A sample counts as 4 bytes even if the file stores halves, since decodePiece unpacks to
  // floats. A window of 1000000 x 40 with one channel thus claims 160000000 bytes.
  if (!decodedSizeFits(width * height * 4 * channels, fileBytes)) {
    return fail(FailureCode::kRefused, decodedSizeReason("OpenEXR image", static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                         4 * channels, fileBytes));
  }
  // Rounded up, because the last chunk may hold fewer lines: 40 lines at 16 a chunk are (40 + 15)
  // / 16 = 3 chunks.
  uint64_t chunks = (height + linesPerChunk(s.compression) - 1) / linesPerChunk(s.compression);
  if (s.tiled) {
    // Both sizes are divisors in the next step.
    if (s.tileX == 0 || s.tileY == 0) return fail(FailureCode::kRefused, "the OpenEXR file is tiled but gives no tile size above 0");
    // Replaces the scan-line count with the tiles of the full-size level: 70 x 40 pixels in 16 x
    // 16 tiles are 5 * 3 = 15.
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
  // The order is the rule: "Y" wins over "R" wherever both exist, and a channel of another name
  // counts only if it is alone.
  if (channels.findChannel("Y") != nullptr) return std::string("Y");
  if (channels.findChannel("R") != nullptr) return std::string("R");
  std::string names;
  int count = 0;
  // Counts the channels and collects their names in one pass; the names are used just for the
  // refusal, as in "2 channels (B, G)".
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
  // The name is a label for the base class; no file is opened under it.
  explicit MemoryStream(const char* name) : Imf::OStream(name) {}
  // Writes at pos_, which may lie inside the bytes already held: the library goes back to fill in
  // its table of chunk offsets when the file is closed. The vector therefore grows only as far as
  // a write passes its end.
  void write(const char c[], int n) override {
    const uint64_t end = pos_ + static_cast<uint64_t>(n);
    if (end > bytes.size()) bytes.resize(end);
    std::memcpy(bytes.data() + pos_, c, static_cast<size_t>(n));
    pos_ = end;
  }
  uint64_t tellp() override { return pos_; }
  // The position may be set beyond the end. Nothing grows until the next write, whose resize fills
  // the gap with zeros.
  void seekp(uint64_t pos) override { pos_ = pos; }
  std::vector<char> bytes;

 private:
  uint64_t pos_ = 0;
};

// What the library says goes into the reason of the read, its first
// error kept.
struct CoreMessages {
  std::string error;
};

// The library calls this with its own context, so the way back to the reader's CoreMessages is the
// user data set in the initializer.
void onCoreError(exr_const_context_t context, exr_result_t code, const char* message) {
  void* user = nullptr;
  if (exr_get_user_data(context, &user) != EXR_ERR_SUCCESS || user == nullptr) return;
  auto* messages = static_cast<CoreMessages*>(user);
  // The first message stays until someone clears it. The reader does so before it asks for a chunk
  // and again before it decodes, so that a reason belongs to the piece it is reported with.
  if (messages->error.empty()) {
    messages->error = message != nullptr && message[0] != '\0' ? message : exr_get_error_code_as_string(code);
  }
}

// Owns the library's read context and closes it on every way out of readWithLibrary. Copying is
// barred because two owners would close it twice.
struct CoreContext {
  exr_context_t context = nullptr;
  CoreContext() = default;
  CoreContext(const CoreContext&) = delete;
  CoreContext& operator=(const CoreContext&) = delete;
  ~CoreContext() {
    if (context != nullptr) exr_finish(&context);
  }
};

// Owns the decoding pipeline of one piece; the context is borrowed and must outlive it. Copying is
// barred for the same reason as in CoreContext.
struct CoreDecoder {
  exr_const_context_t context = nullptr;
  exr_decode_pipeline_t pipeline{};
  bool started = false;
  CoreDecoder() = default;
  CoreDecoder(const CoreDecoder&) = delete;
  CoreDecoder& operator=(const CoreDecoder&) = delete;
  ~CoreDecoder() {
    if (started) exr_decoding_destroy(context, &pipeline);
  }
};

// The handler's message tells more than the code, whose standard text steps in when no message
// came.
std::string coreReason(const CoreMessages& messages, exr_result_t code) {
  return messages.error.empty() ? std::string(exr_get_error_code_as_string(code)) : messages.error;
}

// The one piece of the file being decoded: where its pixels lie in the
// picture (row 0 the top of the data window) and what it is called.
struct ExrPiece {
  bool tiled = false;
  uint64_t index = 0;  // a scan-line chunk's number, or a tile's column
  uint64_t tileRow = 0;
  uint64_t x0 = 0, y0 = 0, width = 0, height = 0;

  // Needs a height of at least 1. Rows 32 to 39 of a file with 16 lines a chunk read "rows 32 to
  // 39 (chunk 2)"; for a tile, the numbers in brackets are its column and then its row.
  std::string name() const {
    if (!tiled) {
      return "rows " + decimal(y0) + " to " + decimal(y0 + height - 1) + " (chunk " + decimal(index) + ")";
    }
    return "the tile at row " + decimal(y0) + ", column " + decimal(x0) + " (tile " + decimal(index) + ", " +
           decimal(tileRow) + ")";
  }
};

// Decodes `chunk` (the piece `piece`) into `out`, one float per pixel of
// the piece, or says why not. Every pixel of the piece comes from the file
// when it succeeds: the library checks that each chunk decodes to all the
// bytes it must give.
Status decodePiece(exr_context_t context, const exr_chunk_info_t& chunk, const ExrPiece& piece,
                   const char* channel, std::vector<float>& out, std::vector<float>& scratch, CoreMessages& messages) {
  // What the library does not fill stays no data, never what memory held.
  out.assign(piece.width * piece.height, kNoData);
  CoreDecoder decoder;
  decoder.context = context;
  auto failed = [&](exr_result_t code) {
    return fail(FailureCode::kRefused, "the OpenEXR file does not give the pixels of " + piece.name() + ": " +
                                           coreReason(messages, code) + "; it is damaged or cut short");
  };
  messages.error.clear();
  exr_result_t rv = exr_decoding_initialize(context, 0, &chunk, &decoder.pipeline);
  if (rv != EXR_ERR_SUCCESS) return failed(rv);
  // Set only after the initialisation succeeded, so that the destructor does not destroy a
  // pipeline that was never set up.
  decoder.started = true;
  bool found = false;
  // Every channel gets a place to go: the library's unpacking of several
  // channels does not always skip one without. The others share one.
  for (int16_t c = 0; c < decoder.pipeline.channel_count; ++c) {
    exr_coding_channel_info_t& info = decoder.pipeline.channels[c];
    // The size must match exactly because `out` has room for the piece and no more; a larger
    // channel would be written past its end. The first match is taken.
    const bool height = !found && std::strcmp(info.channel_name, channel) == 0 &&
                        static_cast<uint64_t>(info.width) == piece.width &&
                        static_cast<uint64_t>(info.height) == piece.height;
    found = found || height;
    const uint64_t count = static_cast<uint64_t>(std::max(info.width, 0)) * static_cast<uint64_t>(std::max(info.height, 0));
    if (!height && scratch.size() < count) scratch.resize(count);
    info.decode_to_ptr = reinterpret_cast<uint8_t*>(height ? out.data() : scratch.data());
    info.user_pixel_stride = 4;
    info.user_line_stride = static_cast<int32_t>(4 * std::max(info.width, 0));
    // Half samples are converted by the library while unpacking, so the rest of the reader handles
    // floats alone.
    info.user_data_type = EXR_PIXEL_FLOAT;
    info.user_bytes_per_element = 4;
  }
  if (!found) {
    return fail(FailureCode::kRefused, "the OpenEXR file does not give the pixels of " + piece.name() +
                                           ": its channel \"" + channel + "\" is not the chunk's size");
  }
  // The routines are chosen last because the choice depends on the types, strides and destinations
  // set in the loop above.
  rv = exr_decoding_choose_default_routines(context, 0, &decoder.pipeline);
  if (rv == EXR_ERR_SUCCESS) rv = exr_decoding_run(context, 0, &decoder.pipeline);
  if (rv != EXR_ERR_SUCCESS) return failed(rv);
  return {};
}

// Checks the channel and the window as the library sees them, asks the sink which part it wants,
// then decodes just the chunks or tiles that reach that part. Rows delivered before a failure have
// already gone to the sink, so success is known only from the returned status.
Status readWithLibrary(const std::string& path, const RowSink& sink) {
  CoreMessages messages;
  // The library's defaults (EXR_DEFAULT_CONTEXT_INITIALIZER), spelt out.
  exr_context_initializer_t init{};
  // The library reads this size to tell which fields the structure has.
  init.size = sizeof init;
  init.zip_level = -2;
  init.dwa_quality = -1.f;
  init.error_handler_fn = onCoreError;
  init.user_data = &messages;
  // Declared after `messages`, so it is destroyed first: the handler may still be called while the
  // context closes.
  CoreContext core;
  auto cannot = [&](exr_result_t code) {
    return fail(FailureCode::kRefused, "the OpenEXR library cannot read it: " + coreReason(messages, code));
  };
  // The calling thread alone decodes: the run's threads are its own.
  exr_result_t rv = exr_start_read(&core.context, path.c_str(), &init);
  if (rv != EXR_ERR_SUCCESS) return cannot(rv);
  exr_context_t context = core.context;
  // Starts as a value that the test below does not accept.
  exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
  if ((rv = exr_get_storage(context, 0, &storage)) != EXR_ERR_SUCCESS) return cannot(rv);
  if (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED) {
    return fail(FailureCode::kRefused, "the OpenEXR file holds deep data; only flat images hold heights");
  }
  const exr_attr_chlist_t* list = nullptr;
  if ((rv = exr_get_channels(context, 0, &list)) != EXR_ERR_SUCCESS || list == nullptr) return cannot(rv);
  // Rebuilt as the C++ interface's list so that heightChannel can search it by name.
  Imf::ChannelList channels;
  for (int i = 0; i < list->num_channels; ++i) {
    const exr_attr_chlist_entry_t& e = list->entries[i];
    // Whatever is neither half nor float becomes UINT, which is refused below if it is the chosen
    // channel.
    const Imf::PixelType type = e.pixel_type == EXR_PIXEL_HALF    ? Imf::HALF
                                : e.pixel_type == EXR_PIXEL_FLOAT ? Imf::FLOAT
                                                                  : Imf::UINT;
    channels.insert(std::string(e.name.str, static_cast<size_t>(e.name.length)),
                    Imf::Channel(type, e.x_sampling, e.y_sampling));
  }
  const Result<std::string> found = heightChannel(channels);
  if (!found.ok()) return found.status();
  const std::string& channel = found.value();
  const Imf::Channel* chosen = channels.findChannel(channel.c_str());
  if (chosen->type != Imf::HALF && chosen->type != Imf::FLOAT) {
    return fail(FailureCode::kRefused, "the OpenEXR channel \"" + channel +
                                           "\" holds unsigned integers; heights are read from half or float samples");
  }
  // decodePiece matches the channel against the piece's full width and height, which takes one
  // sample a pixel.
  if (chosen->xSampling != 1 || chosen->ySampling != 1) {
    return fail(FailureCode::kRefused, "the OpenEXR channel \"" + channel + "\" is subsampled (" +
                                           decimal(static_cast<uint32_t>(chosen->xSampling)) + " x " +
                                           decimal(static_cast<uint32_t>(chosen->ySampling)) +
                                           "); heights are read from a channel of one sample a pixel");
  }
  // Bytes of one pixel of every channel: what a chunk holds decoded.
  uint64_t pixelBytes = 0;
  // A lone float channel gives 4, three half channels give 6.
  for (int i = 0; i < list->num_channels; ++i) pixelBytes += list->entries[i].pixel_type == EXR_PIXEL_HALF ? 2 : 4;
  exr_attr_box2i_t window{};
  if ((rv = exr_get_data_window(context, 0, &window)) != EXR_ERR_SUCCESS) return cannot(rv);
  if (window.max.x < window.min.x || window.max.y < window.min.y) {
    return fail(FailureCode::kRefused, "the OpenEXR file has no data window, or an empty one");
  }
  // Widened before subtracting, as the corners may lie far apart on both sides of 0.
  const auto width = static_cast<uint32_t>(int64_t{window.max.x} - window.min.x + 1);
  const auto height = static_cast<uint32_t>(int64_t{window.max.y} - window.min.y + 1);
  // Every failure of an OpenEXR read is a refusal, this one too.
  const Result<KeptRows> began = sink.begin(PictureShape{width, height, 0});
  if (!began.ok()) return fail(FailureCode::kRefused, began.failure().reason);
  // The sink's answer: rows firstRow up to but not including endRow, and columns 0 up to but not
  // including endColumn.
  const KeptRows kept = began.value();
  const uint64_t keptW = kept.endColumn, keptH = kept.endRow;
  // Nothing is wanted, which is a success without a single row.
  if (keptW == 0 || kept.firstRow >= keptH) return {};
  // The rows of the pieces being decoded, the kept columns of each: a
  // scan-line chunk, or a row of tiles; delivered once complete.
  std::vector<float> band;
  uint64_t bandY0 = 0;
  // One buffer serves all rows and is overwritten by the next, so the sink has to take the values
  // during the call.
  std::vector<double> values(keptW);
  // Sends the band's rows that lie within the kept range; the band must begin at row y0. With rows
  // 20 to 34 kept and 16 lines a chunk, the chunk at 16 delivers 20 to 31 and the one at 32
  // delivers 32 to 34.
  auto deliver = [&](uint64_t y0, uint64_t rows) {
    for (uint64_t y = std::max<uint64_t>(y0, kept.firstRow); y < std::min(y0 + rows, keptH); ++y) {
      std::copy_n(band.data() + (y - y0) * keptW, keptW, values.data());
      SampleRow row;
      row.values = values.data();
      sink.row(static_cast<uint32_t>(y), row);
    }
  };
  // One piece is decoded at a time; it may take what the rows that are
  // kept take in the file, and the floor besides.
  const uint64_t pieceLimit = kDecodedFloorBytes + keptH * width * pixelBytes;
  auto tooLarge = [&](const ExrPiece& piece, uint64_t bytes, const char* rewrite) {
    return fail(FailureCode::kRefused,
                "the OpenEXR file's " + std::string(piece.tiled ? "tiles" : "chunks") + " are decoded whole, and " +
                    piece.name() + " takes " + decimal(bytes) + " bytes, more than the " + decimal(pieceLimit) +
                    " bytes its " + decimal(keptH) + " rows that are used allow; " + rewrite);
  };
  std::vector<float> piecePixels, otherPixels;
  // Copies the kept part of a decoded piece into the samples.
  auto keep = [&](const ExrPiece& piece) {
    const uint64_t rowEnd = std::min(piece.y0 + piece.height, keptH);
    const uint64_t colEnd = std::min(piece.x0 + piece.width, keptW);
    for (uint64_t y = piece.y0; y < rowEnd; ++y) {
      std::memcpy(band.data() + (y - bandY0) * keptW + piece.x0, piecePixels.data() + (y - piece.y0) * piece.width,
                  (colEnd - piece.x0) * 4);
    }
  };
  if (storage == EXR_STORAGE_SCANLINE) {
    int32_t perChunk = 0;
    if ((rv = exr_get_scanlines_per_chunk(context, 0, &perChunk)) != EXR_ERR_SUCCESS || perChunk <= 0) return cannot(rv);
    // Only the chunks of the kept rows are read.
    for (uint64_t y = kept.firstRow / static_cast<uint64_t>(perChunk) * static_cast<uint64_t>(perChunk); y < keptH;) {
      ExrPiece piece;
      piece.index = y / static_cast<uint64_t>(perChunk);
      piece.y0 = piece.index * static_cast<uint64_t>(perChunk);
      piece.width = width;
      // The last chunk ends with the picture: of 40 rows, the chunk at row 32 has 8.
      piece.height = std::min<uint64_t>(static_cast<uint64_t>(perChunk), height - piece.y0);
      exr_chunk_info_t chunk{};
      messages.error.clear();
      rv = exr_read_scanline_chunk_info(context, 0, static_cast<int>(window.min.y + static_cast<int64_t>(piece.y0)),
                                        &chunk);
      if (rv != EXR_ERR_SUCCESS) {
        return fail(FailureCode::kRefused, "the OpenEXR file does not give the pixels of " + piece.name() + ": " +
                                               coreReason(messages, rv) + "; it is damaged or cut short");
      }
      // Tested before decodePiece allocates anything. The first size covers all channels as
      // stored, the second the floats they become, which is the larger one for a lone half
      // channel: 4 bytes a pixel against 2.
      if (chunk.unpacked_size > pieceLimit || piece.width * piece.height * 4 > pieceLimit) {
        return tooLarge(piece, std::max<uint64_t>(chunk.unpacked_size, piece.width * piece.height * 4),
                        "save it with fewer rows a chunk (another compression) or crop it first");
      }
      if (Status decoded = decodePiece(context, chunk, piece, channel.c_str(), piecePixels, otherPixels, messages); !decoded.ok()) {
        return decoded;
      }
      // keep places rows relative to bandY0, so it must be set before the copy.
      bandY0 = piece.y0;
      band.assign(std::min<uint64_t>(piece.height, keptH - piece.y0) * keptW, kNoData);
      keep(piece);
      // The band may be shorter than the piece; deliver stops at keptH before running past it.
      deliver(piece.y0, piece.height);
      y = piece.y0 + piece.height;
    }
  } else {
    uint32_t tileW = 0, tileH = 0;
    exr_tile_level_mode_t levels{};
    exr_tile_round_mode_t round{};
    if ((rv = exr_get_tile_descriptor(context, 0, &tileW, &tileH, &levels, &round)) != EXR_ERR_SUCCESS ||
        tileW == 0 || tileH == 0) {
      return cannot(rv);
    }
    // Level 0, the full picture; only the tiles the kept part reaches.
    for (uint64_t ty = kept.firstRow / tileH; ty * tileH < keptH; ++ty) {
      bandY0 = ty * tileH;
      // A row of the picture crosses all tiles beside each other, so the band is filled tile by
      // tile and delivered after the last of them.
      band.assign(std::min<uint64_t>(tileH, keptH - bandY0) * keptW, kNoData);
      for (uint64_t tx = 0; tx * tileW < keptW; ++tx) {
        ExrPiece piece;
        piece.tiled = true;
        piece.index = tx;
        piece.tileRow = ty;
        piece.x0 = tx * tileW;
        piece.y0 = ty * tileH;
        // Tiles at the right and bottom edge are cut to the picture: at a width of 70, the tile at
        // column 64 is 6 wide.
        piece.width = std::min<uint64_t>(tileW, width - piece.x0);
        piece.height = std::min<uint64_t>(tileH, height - piece.y0);
        // Worked out from the header's sizes before the chunk is looked up; the size the library
        // reports is tested as well afterwards.
        if (piece.width * piece.height * pixelBytes > pieceLimit) {
          return tooLarge(piece, piece.width * piece.height * pixelBytes, "save it in scan lines or in smaller tiles");
        }
        exr_chunk_info_t chunk{};
        messages.error.clear();
        // Tiles are numbered from the corner of the data window, so no offset is added here,
        // unlike for scan lines.
        rv = exr_read_tile_chunk_info(context, 0, static_cast<int>(tx), static_cast<int>(ty), 0, 0, &chunk);
        if (rv != EXR_ERR_SUCCESS) {
          return fail(FailureCode::kRefused, "the OpenEXR file does not give the pixels of " + piece.name() + ": " +
                                                 coreReason(messages, rv) + "; it is damaged or cut short");
        }
        if (chunk.unpacked_size > pieceLimit) {
          return tooLarge(piece, chunk.unpacked_size, "save it in scan lines or in smaller tiles");
        }
        if (Status decoded = decodePiece(context, chunk, piece, channel.c_str(), piecePixels, otherPixels, messages);
            !decoded.ok()) {
          return decoded;
        }
        keep(piece);
      }
      deliver(bandY0, tileH);
    }
  }
  return {};
}

}  // namespace

// The order matters: the header is judged from a bounded read, and the library gets the path only
// after checkClaims has accepted the sizes.
Status readExrRows(const std::string& path, const RowSink& sink) {
  InputFile input;
  if (Status opened = input.open(path, InputFile::Kind::kRegularOnly); !opened.ok()) {
    return fail(FailureCode::kRefused, "cannot open: " + opened.reason() +
                                           " (an OpenEXR file is read out of order, so it must be a regular file)");
  }
  std::vector<uint8_t> head;
  // For a small file this also takes in pixel data; summarise stops at the end of the header.
  if (Status read = input.readUpTo(kMaxExrHeader, &head); !read.ok()) {
    return fail(FailureCode::kRefused, "cannot read: " + read.reason());
  }
  const auto fileBytes = static_cast<uint64_t>(input.regularSize());
  input.close();
  ExrSummary summary;
  if (Status summarised = summarise(head, &summary); !summarised.ok()) return summarised;
  if (Status claims = checkClaims(summary, fileBytes); !claims.ok()) return claims;
  try {
    if (Status read = readWithLibrary(path, sink); !read.ok()) return read;
  } catch (const std::bad_alloc&) {
    // Caught apart because std::bad_alloc is a std::exception too, and the handler below would
    // report a lack of memory as a fault of the file.
    throw;
  } catch (const std::exception& e) {
    return fail(FailureCode::kRefused, std::string("the OpenEXR library cannot read it: ") + e.what());
  }
  return {};
}

Status readExr(FloatImage& image, const std::string& path, const FloatCrop& crop) {
  // Lets the row reader fill a whole image, so that both ways of reading share the same checks and
  // reasons.
  return readWholeFloat(image, crop, [&path](const RowSink& sink) { return readExrRows(path, sink); });
}

Status writeExr(const FloatImage& image, const std::string& path, Warnings* warnings) {
  if (Status whole = checkWholeImage(image); !whole.ok()) return whole;
  // The library's header and row counts are plain ints.
  if (image.width > 2147483647 || image.height > 2147483647) {
    return fail(FailureCode::kRefused, "an OpenEXR image is at most 2147483647 pixels wide and tall");
  }
  // Declared outside the try block because it must outlive the output file, which still writes to
  // it when it is destroyed.
  MemoryStream stream(path.c_str());
  try {
    Imf::Header header(static_cast<int>(image.width), static_cast<int>(image.height));
    header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
    header.compression() = Imf::ZIP_COMPRESSION;
    // Zero threads: compression runs on the calling thread. The file is closed at the end of the
    // try block, which completes the chunk offsets before the bytes are handed on.
    Imf::OutputFile file(stream, header, 0);
    Imf::FrameBuffer frame;
    // The library takes a mutable base but only reads through it.
    frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(image.samples.data())), 4,
                                 size_t{4} * image.width));
    file.setFrameBuffer(frame);
    // Compressing a large map takes seconds: written a band of rows at a
    // time, so that the progress line can show it.
    Progress progress("compressing the OpenEXR image", image.height, "rows");
    // Four of the 16-line chunks of ZIP, so a band ends on a chunk's edge, save perhaps the last.
    constexpr uint32_t kBandRows = 64;
    for (uint32_t y = 0; y < image.height;) {
      // The last band takes what is left: 100 rows are written as 64 and 36. Each writePixels call
      // goes on where the one before stopped.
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
  // Reached only with a complete file in memory, so a failure of the library leaves the path
  // untouched.
  return writeFileSafely(path, stream.bytes.data(), stream.bytes.size(), warnings);
}
