#include "image/bmp_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "image/file_signature.h"
#include "image/whole_picture.h"
#include "platform/byte_cursor.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/commit/staged_file.h"

namespace {

constexpr uint16_t kSignature = 0x4D42;  // "BM"
constexpr uint32_t kHeadersSize = 54;    // 14-byte file header + 40-byte information header
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kResolution = 2834;  // pixels per metre, about 72 per inch
// Rows are written in runs of about this many bytes: few writes, small buffer.
constexpr size_t kWriteChunk = size_t{1} << 20;

// The little-endian field at byte `offset` of the headers.
uint16_t field16(const uint8_t* headers, size_t offset) { return ByteReader(headers + offset).le16(); }
// Neither reader checks bounds, so readBmpRows must compare `have` first: it asks for 18 bytes
// before it reads the four at offset 14.
uint32_t field32(const uint8_t* headers, size_t offset) { return ByteReader(headers + offset).le32(); }

// What a file that is no BMP is, by its first bytes, and what reads it:
// heights come also from the PNG and PGM of "/gl16" and the TIFF and
// OpenEXR of "/glw"; water comes from a BMP alone.
std::string foundFormatNote(const uint8_t* p, uint64_t have, BmpUse use) {
  const ImageSignature found = imageSignatureOf(p, static_cast<size_t>(std::min<uint64_t>(have, kSignatureBytes)));
  // Two letters of PFM are too little to name a file by in another's refusal.
  if (found == ImageSignature::kUnknown || found == ImageSignature::kPfm) return "";
  std::string note = "; the file is " + imageSignatureDescription(found);
  if (use == BmpUse::kWater) {
    return note + ", and water is read from a 24-bit BMP only (ImageMagick: \"convert in.png BMP3:out.bmp\")";
  }
  switch (found) {
    case ImageSignature::kPng:
    case ImageSignature::kPgm:
      return note + ": \"/gl16\" reads those (grayscale), without loss";
    case ImageSignature::kTiff:
    case ImageSignature::kOpenExr:
      return note + ": \"/glw\" reads those";
    default:
      return note + "; no switch reads those: convert it to a 24-bit BMP or a grayscale PNG";
  }
}

std::string signatureReason(const uint8_t* p, uint64_t have, BmpUse use) {
  std::string shown;
  if (p[0] >= 0x20 && p[0] < 0x7F && p[1] >= 0x20 && p[1] < 0x7F) {
    shown = std::string("\"") + static_cast<char>(p[0]) + static_cast<char>(p[1]) + "\"";
  } else {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", field16(p, 0));
    shown = hex;
  }
  std::string what = "not a BMP file";
  if (p[0] == 'B' && p[1] == 'A') what = "a bitmap array, not a single BMP image";
  // A file of a known format is named as such: its first bytes read as a
  // BMP's signature would only mislead.
  const std::string note = foundFormatNote(p, have, use);
  if (!note.empty()) return what + note;
  return "signature is " + shown + ", expected \"BM\": " + what;
}

// How to get the 40-byte header and 24 bits from the programs that write
// otherwise by default (GIMP keeps a grayscale image at 8 bits a pixel
// whatever the export options say), and, for heights, the way around BMP.
std::string plainBmpHow(BmpUse use) {
  std::string how =
      " (ImageMagick: prefix the output file with BMP3:, as in \"convert in.png BMP3:out.bmp\"; GIMP: for a "
      "grayscale image first Image > Mode > RGB, then export with \"Do not write color space information\" "
      "checked)";
  if (use == BmpUse::kHeights) how += ", or give the heights to \"/gl16\", which takes a PNG without loss";
  return how;
}

// The header size tells the BMP variant, so a known size is named with its remedy. Sizes 108 and
// 124 also get the conversion steps of plainBmpHow. Size 40 does not reach this function.
std::string headerSizeReason(uint32_t size, BmpUse use) {
  std::string head = "information header is " + decimal(size) + " bytes";
  switch (size) {
    case 12:
      return head + " (BITMAPCOREHEADER, an old OS/2 bitmap); save as a 24-bit Windows BMP";
    case 16:
    case 64:
      return head + " (an OS/2 2.x bitmap); save as a 24-bit Windows BMP";
    case 52:
      return head + " (BITMAPV2INFOHEADER, with colour masks); save as a 24-bit BMP with a 40-byte header";
    case 56:
      return head + " (BITMAPV3INFOHEADER, with colour masks); save as a 24-bit BMP with a 40-byte header";
    case 108:
      return head + " (BITMAPV4HEADER); save as a 24-bit BMP without colour-space information" + plainBmpHow(use);
    case 124:
      return head + " (BITMAPV5HEADER); save as a 24-bit BMP without colour-space information" + plainBmpHow(use);
    default:
      return head + "; only the 40-byte BITMAPINFOHEADER is accepted";
  }
}

// Called only when the depth is not 24. 8 bits gets the full conversion steps because grayscale
// exports end up there; a depth outside the listed ones gets the bare statement.
std::string bitsReason(uint16_t bits, BmpUse use) {
  std::string head = "bits per pixel is " + decimal(bits) + ", only 24 is accepted";
  if (bits == 8) return head + " (a palette or grayscale image); save as a 24-bit BMP" + plainBmpHow(use);
  if (bits == 1 || bits == 2 || bits == 4) return head + " (this is a palette image); save as a 24-bit BMP";
  if (bits == 32) return head + " (32-bit pixels, with alpha or padding); save as a 24-bit BMP";
  if (bits == 16 || bits == 64) return head + "; save as a 24-bit BMP";
  return head;
}

// The value indexes the table, so 3 shows BI_BITFIELDS; from 7 on the number stands without a
// name.
std::string compressionReason(uint32_t compression) {
  static const char* const kNames[] = {"BI_RGB",  "BI_RLE8", "BI_RLE4",          "BI_BITFIELDS",
                                       "BI_JPEG", "BI_PNG",  "BI_ALPHABITFIELDS"};
  std::string name = compression < std::size(kNames) ? std::string(" (") + kNames[compression] + ")" : "";
  return "compression is " + decimal(compression) + name +
         ", only 0 (uncompressed) is accepted; save as an uncompressed 24-bit BMP";
}

std::string shortReason(uint64_t have) {
  return "file is " + decimal(have) + " bytes, shorter than the " + decimal(kHeadersSize) +
         " bytes of the BMP headers";
}

}  // namespace

// Passes rows to `sink` with y falling from the bottom of the picture. Header errors, and a
// regular file too short for its claim, are refused before sink.begin, so the sink has then seen
// nothing. A read that fails later can come after some rows were delivered, so the caller must not
// use the picture unless the status is ok.
Status readBmpRows(InputFile& file, const RowSink& sink, BmpUse use) {
  std::vector<uint8_t> data;
  // A short file is not a read failure here: it just yields fewer bytes, and the tests of `have`
  // below decide which message it gets.
  if (Status read = file.readUpTo(kHeadersSize, &data); !read.ok()) {
    return fail(FailureCode::kRefused, "cannot read: " + read.reason());
  }
  const uint64_t have = data.size();
  const uint8_t* h = data.data();

  // The fields are tested in a fixed order, and a field the file ends before
  // counts as the failing test, so the first thing wrong is the one reported.
  if (have < 2) return fail(FailureCode::kRefused, shortReason(have));
  if (field16(h, 0) != kSignature) return fail(FailureCode::kRefused, signatureReason(h, have, use));
  // 18 bytes reach just past the header size field. A short file with an old 12-byte header is
  // thus refused for its header, which says more than its length would.
  if (have < 18) return fail(FailureCode::kRefused, shortReason(have));
  if (uint32_t size = field32(h, 14); size != kInfoHeaderSize) return fail(FailureCode::kRefused, headerSizeReason(size, use));
  if (have < kHeadersSize) return fail(FailureCode::kRefused, shortReason(have));
  if (uint16_t bits = field16(h, 28); bits != 24) return fail(FailureCode::kRefused, bitsReason(bits, use));
  if (uint32_t compression = field32(h, 30); compression != 0)
    return fail(FailureCode::kRefused, compressionReason(compression));
  if (uint16_t planes = field16(h, 26); planes != 1) {
    return fail(FailureCode::kRefused, "plane count is " + decimal(planes) + ", must be 1");
  }
  const uint32_t width = field32(h, 18);
  // Values above INT32_MAX are also shown as signed, since a writer may have stored a negative
  // number: 0xFFFFFFFF reads "4294967295 (-1 as signed)".
  if (width > kMaxBmpWidth) {
    std::string shown = decimal(width);
    if (width > INT32_MAX) shown += " (" + std::to_string(static_cast<int32_t>(width)) + " as signed)";
    return fail(FailureCode::kRefused, "width is " + shown + ", at most " + decimal(kMaxBmpWidth) +
                           " pixels are accepted (the vertex columns of a map 256 sectors wide)");
  }
  const uint32_t height = field32(h, 22);
  // The sign bit marks a top-down bitmap. A stored 0xFFFFFFC0 is reported as height -64.
  if (height > INT32_MAX) {
    return fail(FailureCode::kRefused, "height is " + std::to_string(static_cast<int32_t>(height)) +
                           ", a top-down bitmap; only bottom-up bitmaps (positive height) are accepted");
  }
  const uint32_t offset = field32(h, 10);

  // Rows are padded to a multiple of 4 bytes, and width % 4 is exactly that padding, because 3 *
  // width + width is divisible by 4. Five pixels are 15 bytes plus 1.
  const uint64_t pad = width % 4;
  const uint64_t stride = uint64_t{width} * 3 + pad;
  const uint64_t rowBytes = uint64_t{width} * 3;
  const bool pixels = width > 0 && height > 0;
  // The offset matters only when there are pixels. Refusing values below 54 also keeps the
  // subtraction offset - have from wrapping further down.
  if (pixels && offset < kHeadersSize) {
    return fail(FailureCode::kRefused, "pixel data offset is " + decimal(offset) + ", inside the " + decimal(kHeadersSize) +
                           " bytes of the BMP headers; the pixels start at " + decimal(kHeadersSize) + " or later");
  }
  // The padding after the last row may be missing; nothing reads it.
  const uint64_t end = pixels ? uint64_t{offset} + uint64_t{height} * stride - pad : 0;
  auto shortFile = [&](const char* what, uint64_t size) {
    return fail(FailureCode::kRefused, std::string(what) + " " + decimal(size) + " bytes, but " + decimal(height) + " rows of " +
                           decimal(width) + " pixels from pixel data offset " + decimal(offset) + " need " + decimal(end) +
                           "; the file is truncated or its width, height or offset is wrong");
  };
  // A negative size means that the length is not known beforehand, as with a pipe. Such input can
  // be found short only while it is read.
  const bool known = file.regularSize() >= 0;
  if (pixels && known && end > static_cast<uint64_t>(file.regularSize())) {
    return shortFile("file is", static_cast<uint64_t>(file.regularSize()));
  }

  // Called for a picture without pixels too, so the sink still learns its width and height; the
  // function then succeeds without delivering a row.
  const Result<KeptRows> began = sink.begin(PictureShape{width, height, 0});
  if (!began.ok()) return began.status();
  const KeptRows kept = began.value();
  if (!pixels) return {};
  // All 54 header bytes have been consumed by now, so this is the gap between the headers and the
  // first stored row.
  const uint64_t toPixels = offset - have;
  // skip can succeed and still pass fewer bytes than asked when the input ends, so both outcomes
  // are tested and worded differently.
  if (const Result<uint64_t> skipped = file.skip(toPixels); !skipped.ok() || skipped.value() != toPixels) {
    if (!skipped.ok()) return fail(FailureCode::kRefused, "cannot read: " + skipped.failure().reason);
    return shortFile(known ? "file is now" : "input is", file.position());
  }
  // The first stored row is the bottom of the picture. A regular file,
  // measured above, is read from the lowest kept row to the highest alone;
  // a pipe is read to its end, so that a short one is refused as a short
  // file is.
  const uint32_t firstStored = known ? height - kept.endRow : 0;
  const uint32_t lastStored = known ? height - kept.firstRow : height;
  if (firstStored > 0) {
    const uint64_t passed = uint64_t{firstStored} * stride;
    const Result<uint64_t> skipped = file.skip(passed);
    if (!skipped.ok()) return fail(FailureCode::kRefused, "cannot read: " + skipped.failure().reason);
    if (skipped.value() != passed) return shortFile("file is now", file.position());
  }
  std::vector<uint8_t> row(stride);
  for (uint32_t i = firstStored; i < lastStored; ++i) {
    // The last stored row is asked for without its padding, matching `end` above, so a file that
    // omits those bytes is still accepted.
    const uint64_t want = i + 1 == height ? rowBytes : stride;
    const Result<uint64_t> n = file.readInto(row.data(), want);
    if (!n.ok()) return fail(FailureCode::kRefused, "cannot read: " + n.failure().reason);
    if (n.value() < want) return shortFile(known ? "file is now" : "input is", file.position());
    const uint32_t y = height - 1 - i;
    // True for each row of a regular file, whose range was narrowed above; from a pipe the other
    // rows are read and dropped here.
    if (y >= kept.firstRow && y < kept.endRow) {
      SampleRow r;
      // Points into the buffer that the next row overwrites, so the sink must use or copy the
      // pixels before it returns.
      r.bgr = row.data();
      sink.row(y, r);
    }
  }
  return {};
}

Status writeBmpFile(const RgbImage& image, const std::string& path, Warnings* warnings) {
  if (!image.sized) return fail(FailureCode::kRefused, "the image holds no pixels (it was never read or sized)");
  const uint32_t width = image.width;
  const uint32_t height = image.height;
  const size_t rowBytes = size_t{width} * 3;
  const size_t pad = width % 4;
  const size_t stride = rowBytes + pad;
  if (rowBytes > 0 && image.pixels.size() / rowBytes < height) {
    return fail(FailureCode::kRefused, "the image buffer holds " + decimal(image.pixels.size()) +
                                           " bytes, less than its " + decimal(width) + " x " + decimal(height) +
                                           " pixels need");
  }

  // Fields wider than 32 bits keep their low 32 bits, as the format stores them.
  const uint32_t imageSize = static_cast<uint32_t>(uint64_t{height} * stride);
  uint8_t header[kHeadersSize] = {};
  ByteWriter(header)
      .le16(kSignature)
      .le32(kHeadersSize + imageSize)
      .skip(4)  // reserved
      .le32(kHeadersSize)
      .le32(kInfoHeaderSize)
      .le32(width)
      .le32(height)
      .le16(1)   // planes
      .le16(24)  // bits per pixel
      .skip(4)   // compression: none
      .le32(imageSize)
      .le32(kResolution)
      .le32(kResolution);  // the palette counts stay 0

  StagedFile file;
  if (Status created = file.create(path); !created.ok())
    return fail(FailureCode::kCannotWrite, "cannot create: " + created.reason());
  if (Status written = file.write(header, sizeof header); !written.ok())
    return fail(FailureCode::kCannotWrite, "cannot write: " + written.reason());
  if (stride > 0 && height > 0) {
    const uint32_t rowsPerChunk = static_cast<uint32_t>(std::clamp<size_t>(kWriteChunk / stride, 1, height));
    std::vector<uint8_t> chunk(rowsPerChunk * stride);  // padding bytes stay zero
    for (uint32_t r = height; r > 0;) {
      uint32_t rows = std::min(rowsPerChunk, r);
      uint8_t* out = chunk.data();
      for (uint32_t i = 0; i < rows; ++i, out += stride) std::memcpy(out, image.row(--r), rowBytes);
      if (Status written = file.write(chunk.data(), rows * stride); !written.ok())
        return fail(FailureCode::kCannotWrite, "cannot write: " + written.reason());
    }
  }
  if (Status committed = file.commit(warnings); !committed.ok())
    return fail(FailureCode::kCannotWrite, file.failure(committed.reason()));
  return {};
}

Status readBmpFile(RgbImage& image, const std::string& path, BmpUse use) {
  return readWholeFile(image, path,
                       [use](InputFile& file, const RowSink& sink) { return readBmpRows(file, sink, use); });
}

int readBmp(RgbImage& image, const std::string& path, std::string* err, BmpUse use) {
  return statusCode(readBmpFile(image, path, use), err);
}

int writeBmp(const RgbImage& image, const std::string& path, std::string* err, Warnings* warnings) {
  return statusCode(writeBmpFile(image, path, warnings), err);
}
