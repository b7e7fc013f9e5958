/*
 * Reads and writes grayscale PFM, a short text header followed by 32-bit float rows, the bottom
 * row first. Reading comes down to readPfmRows: it takes the header byte by byte, has parseHeader
 * check it, asks the sink which rows and columns to keep, and passes those on while reading past
 * the rest. It moves forward only, so a pipe works like a regular file. Writing turns the rows
 * over in chunks and goes through a StagedFile that is committed after the last write succeeds.
 */
#include "image/pfm_file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "image/trailing_bytes.h"
#include "image/whole_picture.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/commit/staged_file.h"

namespace {

// Rows are read straight into floats and written straight from memory, which matches the file's
// byte order on a little-endian machine alone.
static_assert(std::endian::native == std::endian::little, "PFM samples are converted from little-endian");

// Rows are written in runs of about this many bytes.
constexpr uint64_t kWriteChunkBytes = uint64_t{1} << 20;

// The set is spelled out because the C library's isspace depends on the locale.
bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

struct PfmHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  bool bigEndian = false;
  uint64_t size = 0;  // bytes before the samples
};

// Parses the header from the first bytes of the file.
Status parseHeader(const std::vector<uint8_t>& head, PfmHeader* header) {
  if (head.size() < 2 || head[0] != 'P' || (head[1] != 'f' && head[1] != 'F')) {
    return fail(FailureCode::kRefused, "not a PFM file: the magic is not \"Pf\"");
  }
  if (head[1] == 'F') {
    return fail(FailureCode::kRefused, "the PFM is in colour (magic \"PF\", three samples a pixel); only grayscale PFM (\"Pf\") "
                       "holds heights");
  }
  // Parsing goes on behind the two letters of the magic. For "Pf\n4 3\n-1\n" the tokens are "4",
  // "3" and "-1", and the header is 10 bytes long.
  size_t pos = 2;
  std::string tokens[3];
  for (std::string& token : tokens) {
    // White space must come before each token, so "Pf4 3 -1" is refused. A token stops growing at
    // 64 characters; the rest of a longer one then stands where white space is due and is refused
    // too.
    if (pos >= head.size() || !isSpace(head[pos])) return fail(FailureCode::kRefused, "the PFM header is cut short or malformed");
    while (pos < head.size() && isSpace(head[pos])) ++pos;
    while (pos < head.size() && !isSpace(head[pos]) && token.size() < 64) token += static_cast<char>(head[pos++]);
  }
  if (pos >= head.size() || !isSpace(head[pos])) {
    return fail(FailureCode::kRefused, "the PFM header does not end within its first " + decimal(kMaxPfmHeader) +
                           " bytes with one white-space character");
  }
  header->size = pos + 1;
  uint64_t sides[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const std::string& t = tokens[i];
    // The digits are checked before strtoull, which would accept "-1" and wrap it to a huge
    // number. Ten digits are enough for 2147483647 and cannot overflow 64 bits.
    if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos) {
      return fail(FailureCode::kRefused, std::string("the PFM ") + (i == 0 ? "width" : "height") + " \"" + t +
                             "\" is not a whole number from 1 to 2147483647");
    }
    sides[i] = std::strtoull(t.c_str(), nullptr, 10);
    if (sides[i] == 0 || sides[i] > 2147483647) {
      return fail(FailureCode::kRefused, std::string("the PFM ") + (i == 0 ? "width" : "height") + " " + t +
                             " is outside 1 to 2147483647");
    }
  }
  char* end = nullptr;
  const double scale = std::strtod(tokens[2].c_str(), &end);
  // `end` must have reached the end of the token, which refuses "1x"; isfinite refuses "inf" and
  // "nan". Zero has no usable sign. The size of the scale is not applied to the samples.
  if (tokens[2].empty() || *end != '\0' || !std::isfinite(scale) || scale == 0) {
    return fail(FailureCode::kRefused, "the PFM scale \"" + tokens[2] + "\" is not a number other than 0 (its sign gives the byte "
                       "order: negative little-endian, positive big-endian)");
  }
  header->width = static_cast<uint32_t>(sides[0]);
  header->height = static_cast<uint32_t>(sides[1]);
  header->bigEndian = scale > 0;
  return {};
}

// Reads exactly `size` of the samples' bytes into `dest`; a file that ends
// first fails.
Status readExactly(InputFile& file, void* dest, uint64_t size) {
  auto* out = static_cast<uint8_t*>(dest);
  // One read may bring fewer bytes than asked for, as from a pipe, so this repeats until all have
  // come; a read of 0 bytes is the end of the file.
  while (size > 0) {
    const Result<uint64_t> n = file.readInto(out, size);
    if (!n.ok()) return fail(FailureCode::kRefused, "cannot read: " + n.failure().reason);
    if (n.value() == 0) return fail(FailureCode::kRefused, "the PFM file ends before its samples do");
    out += n.value();
    size -= n.value();
  }
  return {};
}

// Skips by reading instead of seeking, which works on a pipe and also notices a file that ends too
// early. 150000 bytes go in steps of 65536, 65536 and 18928.
Status skipBytes(InputFile& file, uint64_t size) {
  uint8_t scratch[65536];
  while (size > 0) {
    const uint64_t step = std::min<uint64_t>(size, sizeof scratch);
    if (Status read = readExactly(file, scratch, step); !read.ok()) return read;
    size -= step;
  }
  return {};
}

}  // namespace

Status readPfm(FloatImage& image, const std::string& path, const FloatCrop& crop, Warnings* warnings) {
  InputFile file;
  if (Status opened = file.open(path); !opened.ok()) {
    // Empties the image so that the caller is not left with an earlier picture after a failed
    // open.
    image = FloatImage{};
    return fail(FailureCode::kRefused, "cannot open: " + opened.reason());
  }
  return readPfmFrom(image, file, crop, warnings);
}

Status readPfmFrom(FloatImage& image, InputFile& file, const FloatCrop& crop, Warnings* warnings) {
  return readWholeFloat(image, crop, [&](const RowSink& sink) { return readPfmRows(file, sink, warnings); });
}

Status readPfmRows(InputFile& file, const RowSink& sink, Warnings* warnings) {
  // The header is read a byte at a time, so that the samples after it are
  // read in place, from a pipe as from a file.
  std::vector<uint8_t> head;
  PfmHeader header;
  {
    // Counts finished words after the magic. A word ends at the first white space behind it, so a
    // run of spaces counts once, and the loop stops right after the byte that ends the scale.
    int tokens = 0;
    bool inToken = false;
    while (head.size() < kMaxPfmHeader && tokens < 3) {
      uint8_t c = 0;
      const Result<uint64_t> n = file.readInto(&c, 1);
      if (!n.ok()) return fail(FailureCode::kRefused, "cannot read: " + n.failure().reason);
      // A file that ends here leaves `head` too short, which parseHeader refuses below.
      if (n.value() == 0) break;
      head.push_back(c);
      // The magic is not one of the three words; counted as one, it would end the loop before the
      // scale was read.
      if (head.size() <= 2) continue;
      // The white space after the scale ends the header.
      if (!isSpace(c)) {
        inToken = true;
      } else if (inToken) {
        inToken = false;
        ++tokens;
      }
    }
  }
  if (Status parsed = parseHeader(head, &header); !parsed.ok()) return parsed;
  // With both sides at most 2147483647 the product stays about 2^34 below 2^64, which leaves room
  // to add the header's size.
  const uint64_t rowBytes = 4 * uint64_t{header.width};
  const uint64_t dataBytes = rowBytes * header.height;
  const int64_t fileSize = file.regularSize();
  // A header written with CR LF line ends ends in CR LF: the pair is its one
  // white-space character. Only a file of exactly the header up to the CR
  // and the samples ends in the CR alone.
  if (head[header.size - 1] == '\r' && !(fileSize >= 0 && static_cast<uint64_t>(fileSize) == header.size + dataBytes)) {
    uint8_t next = 0;
    const Result<uint64_t> n = file.readInto(&next, 1);
    if (!n.ok()) return fail(FailureCode::kRefused, "cannot read: " + n.failure().reason);
    // A line feed belongs to the header, whose size grows so that the length check below stays
    // right. Any other byte is already the first of the samples and goes back.
    if (n.value() == 1 && next == '\n') {
      ++header.size;
    } else {
      file.unread(&next, n.value());
    }
  }
  auto shortReason = [&](uint64_t size) {
    return "the PFM file is " + decimal(size) + " bytes, but its header and " + decimal(header.width) + " x " +
           decimal(header.height) + " samples need " + decimal(header.size + dataBytes);
  };
  // Refuses a short regular file before the sink has begun. The length of a pipe is not known, so
  // there the lack shows up in readExactly, perhaps after some rows were delivered.
  if (fileSize >= 0 && static_cast<uint64_t>(fileSize) < header.size + dataBytes) {
    return fail(FailureCode::kRefused, shortReason(static_cast<uint64_t>(fileSize)));
  }
  const Result<KeptRows> began = sink.begin(PictureShape{header.width, header.height, 0});
  if (!began.ok()) return began.status();
  // The subtractions below are unsigned and rely on endRow being at most the height and endColumn
  // at most the width. With height 70 and rows 5 to 49 kept, 20 rows are skipped, 49 down to 5 are
  // delivered, and 5 more are skipped.
  const KeptRows kept = began.value();
  // The bottom rows come first: those below the kept ones pass unread.
  if (Status skipped = skipBytes(file, rowBytes * (header.height - kept.endRow)); !skipped.ok()) return skipped;
  const uint64_t keptBytes = 4 * uint64_t{kept.endColumn};
  std::vector<float> row(kept.endColumn);
  std::vector<double> values(kept.endColumn);
  // The test comes before the decrement, so the loop can end at row 0 without the unsigned y
  // wrapping, and an empty range runs no rows.
  for (uint32_t y = kept.endRow; y-- > kept.firstRow;) {
    Status read = readExactly(file, row.data(), keptBytes);
    if (read.ok()) read = skipBytes(file, rowBytes - keptBytes);
    if (!read.ok()) return read;
    for (uint64_t x = 0; x < kept.endColumn; ++x) {
      // A big-endian 1.0 is stored as 3F 80 00 00 and loads as 0x0000803F; swapping the bytes
      // gives 0x3F800000, which is 1.0 again. Widening to double changes no value.
      values[x] = header.bigEndian ? std::bit_cast<float>(__builtin_bswap32(std::bit_cast<uint32_t>(row[x]))) : row[x];
    }
    SampleRow r;
    // The row points into `values`, which the next row overwrites, so the sink has to use or copy
    // it during the call.
    r.values = values.data();
    sink.row(y, r);
  }
  // The rows above the kept ones end the samples.
  if (Status skipped = skipBytes(file, rowBytes * kept.firstRow); !skipped.ok()) return skipped;
  // Comes after the last skip, when the samples have been passed and whatever is left is extra.
  warn(warnings, trailingBytesWarning(file));
  return {};
}

Status writePfm(const FloatImage& image, const std::string& path, Warnings* warnings) {
  if (Status whole = checkWholeImage(image); !whole.ok()) return whole;
  StagedFile file;
  if (Status created = file.create(path); !created.ok())
    return fail(FailureCode::kCannotWrite, "cannot create: " + created.reason());
  const std::string header = "Pf\n" + decimal(image.width) + " " + decimal(image.height) + "\n-1\n";
  Status written = file.write(header.data(), header.size());
  const uint64_t rowBytes = 4 * uint64_t{image.width};
  // For a width of 57 a row takes 228 bytes, so a chunk holds 4599 rows. The outer max keeps one
  // row a chunk when a row is larger than the chunk size; the inner one avoids dividing by zero.
  const uint64_t rowsPerChunk = std::max<uint64_t>(1, kWriteChunkBytes / std::max<uint64_t>(rowBytes, 1));
  std::vector<float> chunk;
  for (uint64_t done = 0; written.ok() && done < image.height;) {
    const uint64_t rows = std::min<uint64_t>(rowsPerChunk, image.height - done);
    chunk.resize(rows * image.width);
    for (uint64_t i = 0; i < rows; ++i) {
      // Row done + i of the file is counted from the bottom of the image: with height 70 the first
      // one written is row 69.
      const float* src = image.samples.data() + (image.height - 1 - done - i) * image.width;
      std::memcpy(chunk.data() + i * image.width, src, rowBytes);
    }
    written = file.write(chunk.data(), rows * rowBytes);
    done += rows;
  }
  // Commits only if no write failed; a failed write or commit is reported by the same line below.
  if (written.ok()) written = file.commit(warnings);
  if (!written.ok()) return fail(FailureCode::kCannotWrite, file.failure(written.reason()));
  return {};
}
