#ifndef SECTORMAP_IMAGE_BMP_FILE_H_
#define SECTORMAP_IMAGE_BMP_FILE_H_

// 24-bit BMP files read into and written from an RgbImage.

#include <cstdint>
#include <string>

#include "image/rgb_image.h"
#include "image/sample_rows.h"
#include "platform/input_file.h"
#include "platform/paths.h"
#include "platform/warnings.h"

/// What a bitmap is read for, so that a refusal gives the advice that fits.
enum class BmpUse {
  kHeights,  ///< "/gl": other height formats are named
  kWater,    ///< "/gw": water comes from a BMP alone
};

/// The names the BMP exports write.
constexpr NamedFormat kBmpNames[] = {{".bmp", 0}};

/// Widest bitmap read: the vertex columns of a map 256 sectors wide.
constexpr uint32_t kMaxBmpWidth = 8193;

/// Reads an uncompressed 24-bit BMP with a 40-byte information header from
/// `file` (its next byte the signature's first) into `sink`, as bgr rows,
/// bottom row first. The pixels are reached by a seek (a skip on a pipe)
/// past what lies between the headers and the pixel data offset, which may
/// not point inside the headers; a negative (top-down) height is refused
/// whatever the width, and a bitmap of 0 rows or 0 columns delivers none.
/// A regular file is read only from the lowest kept row to the highest.
/// A refusal names the format the file is, when its first bytes tell, and
/// how to get a bitmap fit for `use`.
Status readBmpRows(InputFile& file, const RowSink& sink, BmpUse use = BmpUse::kHeights);

/// Reads an uncompressed 24-bit BMP with a 40-byte information header into
/// `image`, row 0 at the top. A file too short for its headers or for the
/// rows they announce is refused (only the padding after the last row may be
/// missing). On failure the image is empty, or untouched when the file could
/// not be opened; a refusal names the format the file is, when its first
/// bytes tell, and how to get a bitmap fit for `use`.
Status readBmpFile(RgbImage& image, const std::string& path, BmpUse use = BmpUse::kHeights);

/// readBmpFile as the bitmap operations' callers outside expect it: 0, or
/// -1 with the reason in `err`.
int readBmp(RgbImage& image, const std::string& path, std::string* err, BmpUse use = BmpUse::kHeights);

/// Writes `image` as a 24-bit BMP, bottom row first, through the safe writer.
/// On failure an existing file stays intact, and an image that was never
/// sized creates no file. What is worth telling though no failure (a link
/// replaced) goes to `warnings`.
Status writeBmpFile(const RgbImage& image, const std::string& path, Warnings* warnings = nullptr);

/// writeBmpFile as the bitmap operations' callers outside expect it: 0, or
/// -1 with the reason in `err`.
int writeBmp(const RgbImage& image, const std::string& path, std::string* err, Warnings* warnings = nullptr);

#endif  // SECTORMAP_IMAGE_BMP_FILE_H_
