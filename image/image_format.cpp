/*
 * Tells a picture's format and passes the reading on to that format's own reader. Names of raw
 * samples are asked first, since raw data has no signature; otherwise the first bytes go through
 * imageSignatureOf. For height pictures openPicture probes the file and readPictureRows goes on
 * with the same InputFile; for float pictures the caller probes and then calls readFloatRows. An
 * unknown format is an ordinary result of detection and turns into a failure when rows are asked
 * for.
 */
#include "image/image_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/bmp_file.h"
#include "image/exr_file.h"
#include "image/file_signature.h"
#include "image/pfm_file.h"
#include "image/pgm_file.h"
#include "image/png_file.h"
#include "image/raw16_file.h"
#include "image/raw32_file.h"
#include "image/tiff_file.h"
#include "platform/paths.h"
#include "platform/messages.h"


bool namedRaw16(const std::string& path) { return hasExtension(path, ".r16") || hasExtension(path, ".raw"); }

ImageFormat detectImageFormat(const std::string& path, const uint8_t* head, uint64_t size) {
  // Raw samples may spell anything, a magic number too: their name decides.
  if (namedRaw16(path)) return ImageFormat::kRaw16;
  // The size is cut to kSignatureBytes while still 64-bit, so the cast loses nothing where size_t
  // is narrower. TIFF, OpenEXR and PFM fall to the default: they belong to detectFloatFormat.
  switch (imageSignatureOf(head, static_cast<size_t>(std::min<uint64_t>(size, kSignatureBytes)))) {
    case ImageSignature::kPng: return ImageFormat::kPng;
    case ImageSignature::kPgm: return ImageFormat::kPgm;
    case ImageSignature::kBmp: return ImageFormat::kBmp;
    default: return ImageFormat::kUnknown;
  }
}

// Each branch leaves a clause in `what` that the shared ending, which starts with a comma,
// completes: "the file is empty" goes on as ", and its name does not end in .r16 or .raw".
std::string unknownHeightFormatReason(const uint8_t* head, uint64_t size) {
  std::string what;
  ImageSignature found = imageSignatureOf(head, static_cast<size_t>(std::min<uint64_t>(size, kSignatureBytes)));
  // Two letters of PFM are too little to name a file by in another's refusal.
  if (found == ImageSignature::kPfm) found = ImageSignature::kUnknown;
  // Emptiness is asked first, as there are no first bytes to show.
  if (size == 0) {
    what = "the file is empty";
  } else if (found == ImageSignature::kBmp) {
    what = "the file is a BMP file (\"/gl\" reads those)";
  } else if (found == ImageSignature::kTiff || found == ImageSignature::kOpenExr) {
    what = "the file is " + imageSignatureDescription(found) + " (\"/glw\" reads those)";
  } else if (found != ImageSignature::kUnknown) {
    what = "the file is " + imageSignatureDescription(found) +
           ", which no switch reads: convert it to a 16-bit grayscale PNG";
  } else {
    what = firstBytesText(head, static_cast<size_t>(std::min<uint64_t>(size, kSignatureBytes)));
  }
  return what +
         ", and its name does not end in .r16 or .raw; \"/gl16\" reads PNG (by its signature), PGM (magic \"P5\" "
         "or \"P2\") and RAW16 (by a name ending in .r16 or .raw)";
}

Result<ImageFormat> openPicture(InputFile& file, const std::string& path, const std::string& named) {
  if (Status opened = file.open(path); !opened.ok()) return Failure{FailureCode::kRefused, "cannot open: " + opened.reason()};
  const std::string& name = named.empty() ? path : named;
  // A raw name settles the format before anything is read, so nothing has to be handed back.
  if (namedRaw16(name)) return ImageFormat::kRaw16;
  uint8_t head[kFormatProbeBytes];
  const Result<uint64_t> n = file.readInto(head, sizeof head);
  if (!n.ok()) return Failure{FailureCode::kRefused, "cannot read: " + n.failure().reason};
  const ImageFormat format = detectImageFormat(name, head, n.value());
  // Hands back just the bytes that arrived, which may be fewer than the probe asked for. Without
  // this the reader would start behind the magic.
  file.unread(head, n.value());
  return format;
}

Status readPictureRows(InputFile& file, ImageFormat format, uint32_t rawWidth, uint32_t rawHeight, const RowSink& sink,
                       Warnings* warnings) {
  // There is no default case, so a compiler that checks switches over an enum can point out a
  // format added without a reader.
  switch (format) {
    case ImageFormat::kPng: return readPngRows(file, sink);
    case ImageFormat::kPgm: return readPgmRows(file, sink, warnings);
    case ImageFormat::kBmp: return readBmpRows(file, sink);
    case ImageFormat::kRaw16: return readRaw16Rows(file, rawWidth, rawHeight, sink);
    case ImageFormat::kUnknown: break;
  }
  return fail(FailureCode::kRefused, "the format of the file is not known");
}

bool namedRaw32(const std::string& path) { return hasExtension(path, ".r32"); }

// kRaw32 is never returned, so a caller must ask namedRaw32 first: raw samples may happen to spell
// one of these signatures.
FloatFormat detectFloatFormat(const uint8_t* head, uint64_t size) {
  switch (imageSignatureOf(head, static_cast<size_t>(std::min<uint64_t>(size, kSignatureBytes)))) {
    case ImageSignature::kTiff: return FloatFormat::kTiff;
    case ImageSignature::kOpenExr: return FloatFormat::kExr;
    case ImageSignature::kPfm: return FloatFormat::kPfm;
    default: return FloatFormat::kUnknown;
  }
}

const char* floatFormatName(FloatFormat format) {
  switch (format) {
    case FloatFormat::kTiff: return "TIFF";
    case FloatFormat::kExr: return "OpenEXR";
    case FloatFormat::kPfm: return "PFM";
    case FloatFormat::kRaw32: return "R32";
    case FloatFormat::kUnknown: break;
  }
  return "";
}

Status readFloatRows(InputFile& file, const std::string& path, FloatFormat format, uint32_t rawWidth,
                     uint32_t rawHeight, const RowSink& sink, Warnings* warnings) {
  switch (format) {
    case FloatFormat::kTiff:
    case FloatFormat::kExr: {
      // Both are read out of order, by their libraries, from the file's
      // name: only a regular file can be opened again.
      if (file.regularSize() < 0) {
        return fail(FailureCode::kRefused, std::string(format == FloatFormat::kTiff ? "a TIFF" : "an OpenEXR") +
                                               " file is read out of order, so it must be a regular file, not a pipe "
                                               "or a device");
      }
      // The library opens the file again by name, so `path` must name what `file` was opened from.
      // The check for a regular file has to come first, because closing a pipe would lose its
      // data.
      file.close();
      return format == FloatFormat::kTiff ? readTiffRows(path, sink) : readExrRows(path, sink);
    }
    case FloatFormat::kPfm: return readPfmRows(file, sink, warnings);
    case FloatFormat::kRaw32: return readRaw32Rows(file, rawWidth, rawHeight, sink);
    case FloatFormat::kUnknown: break;
  }
  return fail(FailureCode::kRefused, "the format of the file is not known");
}
