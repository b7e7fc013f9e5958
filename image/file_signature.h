#ifndef SECTORMAP_IMAGE_FILE_SIGNATURE_H_
#define SECTORMAP_IMAGE_FILE_SIGNATURE_H_

// What the first bytes of an image file say it is, so that a reader that
// refuses it can name what it found.

#include <cstddef>
#include <cstdint>
#include <string>

/// The image formats told apart by their first bytes.
enum class ImageSignature { kUnknown, kBmp, kPng, kPgm, kPpm, kTiff, kJpeg, kOpenExr, kGif, kPfm };

/// Bytes a reader should look at: enough for every signature above.
constexpr size_t kSignatureBytes = 8;

/// The format whose signature the `size` bytes at `head` begin with.
ImageSignature imageSignatureOf(const uint8_t* head, size_t size);

/// The format's name as a person knows it ("TIFF", "OpenEXR"); "" for kUnknown.
const char* imageSignatureName(ImageSignature signature);

/// "a TIFF image", "an OpenEXR image": what a refusal says the file is.
std::string imageSignatureDescription(ImageSignature signature);

/// "the file is empty", or "the file starts with bytes 0x49 0x49 ..." for
/// up to the first four of the `size` bytes at `head`: what a refusal says
/// of a file whose format it does not know.
std::string firstBytesText(const uint8_t* head, size_t size);

#endif  // SECTORMAP_IMAGE_FILE_SIGNATURE_H_
