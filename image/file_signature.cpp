/*
 * Compares the leading bytes of a buffer with fixed signatures and words the outcome for messages.
 * imageSignatureOf yields a format, which imageSignatureDescription puts into a phrase by way of
 * imageSignatureName. firstBytesText works from the raw bytes instead, for when no signature
 * matched. Nothing is kept between calls.
 */
#include "image/file_signature.h"

#include <cstdio>
#include <cstring>

namespace {

// The size test runs first, so memcmp never reads past a short buffer. The count is passed in
// because strlen would stop at the 0 inside "MM\0*" and give 2, not 4.
bool startsWith(const uint8_t* head, size_t size, const char* bytes, size_t count) {
  return size >= count && std::memcmp(head, bytes, count) == 0;
}

}  // namespace

ImageSignature imageSignatureOf(const uint8_t* head, size_t size) {
  if (startsWith(head, size, "\x89PNG\r\n\x1A\n", 8)) return ImageSignature::kPng;
  if (startsWith(head, size, "BM", 2)) return ImageSignature::kBmp;
  if (startsWith(head, size, "II*\0", 4) || startsWith(head, size, "MM\0*", 4) ||
      startsWith(head, size, "II+\0", 4) || startsWith(head, size, "MM\0+", 4))
    return ImageSignature::kTiff;  // classic and BigTIFF, either byte order
  if (startsWith(head, size, "\xFF\xD8\xFF", 3)) return ImageSignature::kJpeg;
  if (startsWith(head, size, "\x76\x2F\x31\x01", 4)) return ImageSignature::kOpenExr;
  if (startsWith(head, size, "GIF87a", 6) || startsWith(head, size, "GIF89a", 6)) return ImageSignature::kGif;
  if (startsWith(head, size, "P5", 2) || startsWith(head, size, "P2", 2)) return ImageSignature::kPgm;
  if (startsWith(head, size, "Pf", 2) || startsWith(head, size, "PF", 2)) return ImageSignature::kPfm;  // gray, colour
  if (startsWith(head, size, "P6", 2) || startsWith(head, size, "P3", 2)) return ImageSignature::kPpm;
  return ImageSignature::kUnknown;
}

// No default label: kUnknown breaks out to the empty string. The names are literals, so the
// pointer stays valid.
const char* imageSignatureName(ImageSignature signature) {
  switch (signature) {
    case ImageSignature::kBmp: return "BMP";
    case ImageSignature::kPng: return "PNG";
    case ImageSignature::kPgm: return "PGM";
    case ImageSignature::kPpm: return "PPM";
    case ImageSignature::kTiff: return "TIFF";
    case ImageSignature::kJpeg: return "JPEG";
    case ImageSignature::kOpenExr: return "OpenEXR";
    case ImageSignature::kGif: return "GIF";
    case ImageSignature::kPfm: return "PFM";
    case ImageSignature::kUnknown: break;
  }
  return "";
}

// The name is empty for kUnknown, so a caller should rule that value out first.
std::string imageSignatureDescription(ImageSignature signature) {
  return std::string(signature == ImageSignature::kOpenExr ? "an " : "a ") + imageSignatureName(signature) + " image";
}

std::string firstBytesText(const uint8_t* head, size_t size) {
  if (size == 0) return "the file is empty";
  std::string what = "the file starts with bytes";
  for (size_t i = 0; i < size && i < 4; ++i) {
    // One byte takes five characters, such as " 0x0A", plus the ending 0, so 8 is enough.
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02X", head[i]);
    what += hex;
  }
  return what;
}
