#include "image/pgm_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "image/trailing_bytes.h"
#include "image/whole_picture.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/commit/staged_file.h"

namespace {

constexpr uint32_t kMaxval16 = 65535;
constexpr uint32_t kMaxval8 = 255;
// Numbers saturate here while their digits are read; it lies above every limit.
constexpr uint64_t kNumberCap = uint64_t{1} << 40;
// Samples are converted and written in runs of this many (a 1 MiB buffer).
constexpr size_t kWriteChunkSamples = size_t{1} << 19;

// The netpbm white-space set.
bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool isPrintable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

std::string shownByte(uint8_t c) {
  if (isPrintable(c) && c != '\'') return std::string("'") + static_cast<char>(c) + "'";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", c);
  return hex;
}

// A header token as it stands in the file, quoted, shortened when long, with
// unprintable bytes as \xNN.
std::string shownToken(std::string_view token) {
  constexpr size_t kShown = 24;
  std::string out = "\"";
  for (size_t i = 0; i < token.size() && i < kShown; ++i) {
    const auto c = static_cast<uint8_t>(token[i]);
    if (isPrintable(c) && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (token.size() > kShown) out += "...";
  return out + "\"";
}

std::string magicReason(const uint8_t* p) {
  std::string shown = isPrintable(p[0]) && isPrintable(p[1])
                          ? std::string("\"") + static_cast<char>(p[0]) + static_cast<char>(p[1]) + "\""
                          : "bytes " + shownByte(p[0]) + " " + shownByte(p[1]);
  std::string what = "not a PGM file";
  if (p[0] == 'P') {
    switch (p[1]) {
      case '1': what = "a plain-text PBM, black and white"; break;
      case '3': what = "a plain-text PPM, in colour"; break;
      case '4': what = "a binary PBM, black and white"; break;
      case '6': what = "a binary PPM, in colour; save it as a grayscale PGM"; break;
      case '7': what = "a PAM; save it as a PGM"; break;
      default: break;
    }
  } else if (p[0] == 'B' && p[1] == 'M') {
    what = "a BMP file, not a PGM";
  }
  return "magic is " + shown + " (" + what + "); only PGM, magic \"P5\" (binary) or \"P2\" (plain text), is accepted";
}

struct PgmHeader {
  bool plain = false;  // "P2": samples as decimal text
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t maxval = 0;
  uint64_t size = 0;  // bytes up to and including the white space before the samples
};

// Takes the header apart from the first bytes of the file. `more` tells that
// the file goes on beyond them, so running out means the header is too long.
class HeaderParser {
 public:
  HeaderParser(const std::vector<uint8_t>& data, bool more) : p_(data.data()), size_(data.size()), more_(more) {}

  Status parse(PgmHeader* header) {
    if (size_ < 2) {
      return refused("file is " + decimal(size_) + (size_ == 1 ? " byte" : " bytes") +
                         " long, too short for the PGM magic \"P5\" or \"P2\"");
    }
    if (p_[0] != 'P' || (p_[1] != '5' && p_[1] != '2')) return refused(magicReason(p_));
    header->plain = p_[1] == '2';
    const std::string magic = header->plain ? "\"P2\"" : "\"P5\"";
    at_ = 2;
    if (at_ < size_ && !isSpace(p_[at_]) && p_[at_] != '#') {
      return refused("magic " + magic + " is followed by " + shownByte(p_[at_]) + "; a PGM starts with " + magic +
                         " and white space");
    }
    uint64_t width = 0, height = 0, maxval = 0;
    std::string_view token;
    if (Status read = field("width", &width, &token); !read.ok()) return read;
    if (width == 0) return refused("width is " + shownToken(token) + "; a PGM has at least one column");
    if (width > kMaxPgmSide) {
      return refused("width is " + shownToken(token) + ", more than the " + decimal(kMaxPgmSide) + " accepted");
    }
    if (Status read = field("height", &height, &token); !read.ok()) return read;
    if (height == 0) return refused("height is " + shownToken(token) + "; a PGM has at least one row");
    if (height > kMaxPgmSide) {
      return refused("height is " + shownToken(token) + ", more than the " + decimal(kMaxPgmSide) + " accepted");
    }
    if (Status read = field("maxval", &maxval, &token); !read.ok()) return read;
    if (maxval == 0 || maxval > kMaxval16) {
      return refused("maxval is " + shownToken(token) + ", outside the 1 to 65535 that netpbm allows");
    }
    header->width = static_cast<uint32_t>(width);
    header->height = static_cast<uint32_t>(height);
    header->maxval = static_cast<uint32_t>(maxval);
    if (header->plain) {
      // Plain samples are tokens like the header's; what separates them is
      // skipped by the sample reader.
      header->size = at_;
      return {};
    }
    // Exactly one white-space byte ends the header; the very next byte is a
    // sample, even when it looks like white space or a '#'.
    if (at_ == size_) return refused(ending("after the maxval, before the white space that precedes the samples"));
    if (p_[at_] == '#') {
      return refused("maxval is followed by '#': no comment may stand between the maxval and the samples, "
                     "which follow exactly one white-space character");
    }
    ++at_;
    header->size = at_;
    return {};
  }

 private:
  static Status refused(std::string reason) { return fail(FailureCode::kRefused, std::move(reason)); }

  std::string ending(const std::string& where) const {
    return more_ ? "the header, comments included, is longer than the " + decimal(kMaxPgmHeader) + " bytes accepted"
                 : "file ends " + where;
  }

  // Skips white space and comments (from '#' to the end of the line) before
  // `field`; the caller stands on white space, a '#' or the end.
  Status skipSeparator(const char* field) {
    for (;;) {
      if (at_ == size_) return refused(ending(std::string("before the ") + field));
      const uint8_t c = p_[at_];
      if (isSpace(c)) {
        ++at_;
      } else if (c == '#') {
        while (at_ < size_ && p_[at_] != '\n' && p_[at_] != '\r') ++at_;
        if (at_ == size_) return refused(ending(std::string("inside a comment before the ") + field));
      } else {
        return {};
      }
    }
  }

  // Reads the token up to white space, a '#' or the end as a decimal number.
  Status number(const char* field, uint64_t* value, std::string_view* token) {
    const size_t start = at_;
    while (at_ < size_ && !isSpace(p_[at_]) && p_[at_] != '#') ++at_;
    if (at_ == size_ && more_) return refused(ending(""));
    *token = std::string_view(reinterpret_cast<const char*>(p_ + start), at_ - start);
    uint64_t v = 0;
    for (char c : *token) {
      if (c < '0' || c > '9') {
        return refused(std::string(field) + " is " + shownToken(*token) + ", not a decimal number (digits only)");
      }
      v = std::min(v * 10 + static_cast<uint64_t>(c - '0'), kNumberCap);
    }
    *value = v;
    return {};
  }

  // The separator before `name`, then its number.
  Status field(const char* name, uint64_t* value, std::string_view* token) {
    if (Status skipped = skipSeparator(name); !skipped.ok()) return skipped;
    return number(name, value, token);
  }

  const uint8_t* p_;
  size_t size_;
  bool more_;
  size_t at_ = 0;
};

// Bytes per binary sample: one up to maxval 255, else two, most significant first.
uint64_t bytesPerSample(const PgmHeader& h) { return h.maxval <= kMaxval8 ? 1 : 2; }

std::string truncatedReason(const PgmHeader& h, const char* what, uint64_t size) {
  const uint64_t bytes = bytesPerSample(h);
  const uint64_t need = h.size + uint64_t{h.width} * h.height * bytes;
  return std::string(what) + " " + decimal(size) + " bytes, but " + decimal(h.width) + " x " + decimal(h.height) +
         " samples of " + decimal(bytes) + (bytes == 1 ? " byte" : " bytes") + " after the " + decimal(h.size) +
         "-byte header need " + decimal(need) + "; the file is truncated or its width or height is wrong";
}

std::string aboveMaxvalReason(const PgmHeader& h, uint64_t index, uint64_t value) {
  return "sample " + decimal(index) + " (column " + decimal(index % h.width) + ", row " + decimal(index / h.width) + ") is " +
         decimal(value) + ", above the maxval " + decimal(h.maxval);
}

// The samples of a plain PGM: decimal numbers separated by white space and
// comments, read in steps so that a pipe or a huge file needs little memory
// beyond the samples themselves.
class PlainSampleReader {
 public:
  PlainSampleReader(InputFile& file, std::vector<uint8_t> start, size_t at)
      : file_(file), buffer_(std::move(start)), at_(at) {}

  // Reads the next number into `value`: true, or false at the end of the
  // input. A read error fails with "cannot read: " and why; a token that is
  // no number fails with what it is, for the caller to place.
  Result<bool> next(uint64_t* value, std::string* token, uint64_t* length) {
    for (;;) {  // white space and comments, from '#' to the end of the line
      const Result<bool> more = available();
      if (!more.ok() || !more.value()) return more;
      const uint8_t c = buffer_[at_];
      if (inComment_) {
        inComment_ = c != '\n' && c != '\r';
      } else if (c == '#') {
        inComment_ = true;
      } else if (!isSpace(c)) {
        break;
      }
      ++at_;
    }
    token->clear();
    *length = 0;
    uint64_t v = 0;
    bool digits = true;
    for (;;) {
      const Result<bool> more = available();
      if (!more.ok()) return more;
      if (!more.value() || isSpace(buffer_[at_]) || buffer_[at_] == '#') break;
      const uint8_t c = buffer_[at_++];
      ++*length;
      if (token->size() < 32) token->push_back(static_cast<char>(c));
      if (c < '0' || c > '9') digits = false;
      v = std::min(v * 10 + static_cast<uint64_t>(c - '0'), kNumberCap);
    }
    if (!digits) {
      return Failure{FailureCode::kRefused, "is " + shownToken(*token) + ", not a decimal number (digits only)"};
    }
    *value = v;
    return true;
  }

  // Hands what was read ahead back to the file, for the look at what
  // follows the raster.
  void giveBack() {
    if (at_ < buffer_.size()) file_.unread(buffer_.data() + at_, buffer_.size() - at_);
    buffer_.clear();
    at_ = 0;
  }

 private:
  static constexpr uint64_t kStep = uint64_t{1} << 20;

  // True when a byte stands at at_; false at the end (atEnd_).
  Result<bool> available() {
    if (at_ < buffer_.size()) return true;
    if (atEnd_) return false;
    buffer_.resize(kStep);
    const Result<uint64_t> n = file_.readInto(buffer_.data(), kStep);
    if (!n.ok()) return Failure{FailureCode::kRefused, "cannot read: " + n.failure().reason};
    buffer_.resize(static_cast<size_t>(n.value()));
    at_ = 0;
    atEnd_ = n.value() == 0;
    return n.value() > 0;
  }

  InputFile& file_;
  std::vector<uint8_t> buffer_;
  size_t at_;
  bool atEnd_ = false;
  bool inComment_ = false;
};

// The sample at `index` is above the maxval: its value, or for a number too
// long to hold, its first digits and its length.
std::string aboveMaxvalText(const PgmHeader& h, uint64_t index, uint64_t value, const std::string& token,
                            uint64_t length) {
  if (value < kNumberCap) return aboveMaxvalReason(h, index, value);
  return "sample " + decimal(index) + " (column " + decimal(index % h.width) + ", row " + decimal(index / h.width) + ") is " +
         shownToken(token) + " (" + decimal(length) +
         " digits), above the maxval " + decimal(h.maxval);
}

Status readPlainRows(const PgmHeader& header, InputFile& file, std::vector<uint8_t> data, const KeptRows& kept,
                     const RowSink& sink) {
  const uint64_t count = uint64_t{header.width} * header.height;
  // Every sample but the last needs a digit and a separator after it, and
  // the first a separator before it.
  const int64_t fileSize = file.regularSize();
  if (fileSize >= 0 && header.size + 2 * count > static_cast<uint64_t>(fileSize)) {
    return fail(FailureCode::kRefused, "file is " + decimal(static_cast<uint64_t>(fileSize)) + " bytes, too short for " +
                           decimal(header.width) + " x " + decimal(header.height) +
                           " plain samples (a digit and a separator each) after the " + decimal(header.size) +
                           "-byte header; the file is truncated or its width or height is wrong");
  }
  PlainSampleReader reader(file, std::move(data), static_cast<size_t>(header.size));
  std::vector<uint16_t> heights(kept.endColumn);
  std::string token;
  uint64_t i = 0;
  for (uint32_t y = 0; y < header.height; ++y) {
    const bool keep = y >= kept.firstRow && y < kept.endRow;
    for (uint32_t x = 0; x < header.width; ++x, ++i) {
      uint64_t value = 0, length = 0;
      const Result<bool> got = reader.next(&value, &token, &length);
      if (!got.ok()) {
        const std::string& why = got.failure().reason;
        if (why.rfind("cannot read", 0) == 0) return got.status();
        return fail(FailureCode::kRefused, "sample " + decimal(i) + " (column " + decimal(x) + ", row " + decimal(y) + ") " + why);
      }
      if (!got.value()) {
        return fail(FailureCode::kRefused, "file ends after " + decimal(i) + " of the " + decimal(header.width) + " x " +
                               decimal(header.height) + " plain samples; the file is truncated or its width or height is wrong");
      }
      if (value > header.maxval) return fail(FailureCode::kRefused, aboveMaxvalText(header, i, value, token, length));
      if (keep && x < kept.endColumn) heights[x] = scaledSample(static_cast<uint32_t>(value), header.maxval);
    }
    if (keep) {
      SampleRow row;
      row.heights = heights.data();
      sink.row(y, row);
    }
  }
  reader.giveBack();
  return {};
}

Status readBinaryRows(const PgmHeader& header, InputFile& file, const std::vector<uint8_t>& data,
                      const KeptRows& kept, const RowSink& sink) {
  // Both sides are below 2^31, so none of this overflows.
  const uint64_t count = uint64_t{header.width} * header.height;
  const uint64_t bytes = bytesPerSample(header);
  const uint64_t rasterBytes = bytes * count;
  const int64_t fileSize = file.regularSize();
  if (fileSize >= 0 && header.size + rasterBytes > static_cast<uint64_t>(fileSize)) {
    return fail(FailureCode::kRefused, truncatedReason(header, "file is", static_cast<uint64_t>(fileSize)));
  }
  // What the header read holds beyond the header is the raster's start.
  file.unread(data.data() + header.size, data.size() - header.size);
  const uint64_t rowBytes = bytes * header.width;
  std::vector<uint8_t> row(rowBytes);
  std::vector<uint16_t> heights(kept.endColumn);
  for (uint32_t y = 0; y < header.height; ++y) {
    const Result<uint64_t> n = file.readInto(row.data(), rowBytes);
    if (!n.ok()) return fail(FailureCode::kRefused, "cannot read: " + n.failure().reason);
    if (n.value() < rowBytes) {
      return fail(FailureCode::kRefused, truncatedReason(header, fileSize >= 0 ? "file is now" : "input ended after",
                                         header.size + uint64_t{y} * rowBytes + n.value()));
    }
    const bool keep = y >= kept.firstRow && y < kept.endRow;
    for (uint32_t x = 0; x < header.width; ++x) {
      const uint32_t v = bytes == 2 ? uint32_t{row[2 * uint64_t{x}]} << 8 | row[2 * uint64_t{x} + 1] : row[x];
      if (v > header.maxval) return fail(FailureCode::kRefused, aboveMaxvalReason(header, uint64_t{y} * header.width + x, v));
      if (keep && x < kept.endColumn) heights[x] = scaledSample(v, header.maxval);
    }
    if (keep) {
      SampleRow r;
      r.heights = heights.data();
      sink.row(y, r);
    }
  }
  return {};
}

}  // namespace

Status readPgmRows(InputFile& file, const RowSink& sink, Warnings* warnings) {
  std::vector<uint8_t> data;
  if (Status head = file.readUpTo(kMaxPgmHeader, &data); !head.ok()) {
    return fail(FailureCode::kRefused, "cannot read: " + head.reason());
  }
  const bool more = data.size() >= kMaxPgmHeader && file.regularSize() != static_cast<int64_t>(data.size());
  PgmHeader header;
  if (Status parsed = HeaderParser(data, more).parse(&header); !parsed.ok()) return parsed;
  const Result<KeptRows> began = sink.begin(PictureShape{header.width, header.height, 0, header.maxval});
  if (!began.ok()) return began.status();
  const KeptRows kept = began.value();
  Status read = header.plain ? readPlainRows(header, file, std::move(data), kept, sink)
                             : readBinaryRows(header, file, data, kept, sink);
  if (!read.ok()) return read;
  warn(warnings, trailingBytesWarning(file));
  return {};
}

Status readPgm(Gray16Image& image, const std::string& path) {
  return readWholeFile(image, path, [](InputFile& file, const RowSink& sink) { return readPgmRows(file, sink, nullptr); });
}

Status writePgm(const Gray16Image& image, const std::string& path, Warnings* warnings) {
  const uint32_t width = image.width;
  const uint32_t height = image.height;
  if (width == 0 || height == 0) {
    return fail(FailureCode::kRefused, "the image is " + decimal(width) + " x " + decimal(height) +
                           "; a PGM needs at least one column and one row");
  }
  if (width > kMaxPgmSide || height > kMaxPgmSide) {
    return fail(FailureCode::kRefused, "the image is " + decimal(width) + " x " + decimal(height) + ", more than the " + decimal(kMaxPgmSide) +
                           " per side that can be read back");
  }
  if (Status counted = checkSampleCount(image); !counted.ok()) return counted;
  const uint64_t count = uint64_t{width} * height;

  const std::string header = "P5\n" + decimal(width) + " " + decimal(height) + "\n" + decimal(kMaxval16) + "\n";
  StagedFile file;
  if (Status created = file.create(path); !created.ok())
    return fail(FailureCode::kCannotWrite, "cannot create: " + created.reason());
  if (Status written = file.write(header.data(), header.size()); !written.ok())
    return fail(FailureCode::kCannotWrite, "cannot write: " + written.reason());
  std::vector<uint8_t> chunk(2 * std::min<uint64_t>(count, kWriteChunkSamples));
  for (uint64_t i = 0; i < count;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count - i, kWriteChunkSamples));
    const uint16_t* in = image.samples.data() + i;
    for (size_t k = 0; k < n; ++k) {
      chunk[2 * k] = static_cast<uint8_t>(in[k] >> 8);  // big-endian, as netpbm stores samples
      chunk[2 * k + 1] = static_cast<uint8_t>(in[k]);
    }
    if (Status written = file.write(chunk.data(), 2 * n); !written.ok())
      return fail(FailureCode::kCannotWrite, "cannot write: " + written.reason());
    i += n;
  }
  if (Status committed = file.commit(warnings); !committed.ok())
    return fail(FailureCode::kCannotWrite, file.failure(committed.reason()));
  return {};
}
