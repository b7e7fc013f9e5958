#ifndef SECTORMAP_IMAGE_IMAGE_FORMAT_H_
#define SECTORMAP_IMAGE_IMAGE_FORMAT_H_

// Which format a picture is in, told once from its name and first bytes
// through the signature table, and its reading from the one open file, row
// by row, into a RowSink: the height pictures of "/gl16" and the float
// pictures of world heights.

#include <cstdint>
#include <string>

#include "image/sample_rows.h"
#include "platform/input_file.h"
#include "platform/warnings.h"

/// The picture formats the imports read.
enum class ImageFormat { kUnknown, kPng, kPgm, kBmp, kRaw16 };

/// Bytes of a file's start that detectImageFormat needs at most.
constexpr uint64_t kFormatProbeBytes = 8;

/// True when `path` ends in a name of raw samples (".r16", ".raw", any case):
/// such a file is raw whatever its first bytes spell.
bool namedRaw16(const std::string& path);

/// The format of a file named `path` whose first bytes are `head` (up to
/// kFormatProbeBytes): a raw name decides; otherwise the PNG signature gives
/// PNG, "P5" or "P2" PGM, "BM" BMP, anything else kUnknown.
ImageFormat detectImageFormat(const std::string& path, const uint8_t* head, uint64_t size);

/// Why a file whose first bytes are `head` is no height image of
/// "/gl16": what it looks like and what is read.
std::string unknownHeightFormatReason(const uint8_t* head, uint64_t size);

/// Opens `path` once (any kind of file: a pipe, a FIFO, /dev/stdin), reads
/// its first bytes to tell its format and hands them back to `file`, whose
/// next reads start at the file's first byte. A raw name is that of `named`
/// when given (a name standing for the format the user named), else of
/// `path`. Fails with "cannot open: ..." or "cannot read: ...".
Result<ImageFormat> openPicture(InputFile& file, const std::string& path, const std::string& named = "");

/// Reads the picture in `file`, which is in `format`, into `sink`. RAW16
/// carries no size: it must hold exactly `rawWidth` x `rawHeight` samples.
/// What did not fail but is worth telling (data after a PGM's raster) goes
/// to `warnings`.
Status readPictureRows(InputFile& file, ImageFormat format, uint32_t rawWidth, uint32_t rawHeight, const RowSink& sink,
                       Warnings* warnings);

/// The float formats of world heights.
enum class FloatFormat { kUnknown, kTiff, kExr, kPfm, kRaw32 };

/// True when `path` ends in the name of R32 samples (".r32", any case):
/// such a file is R32 whatever its first bytes spell.
bool namedRaw32(const std::string& path);

/// The float format whose signature the `size` bytes at `head` begin with:
/// TIFF, OpenEXR or PFM ("Pf", or "PF" for its reader to refuse), else
/// kUnknown (R32 has none: its name tells it).
FloatFormat detectFloatFormat(const uint8_t* head, uint64_t size);

/// "TIFF", "OpenEXR", "PFM", "R32"; "" for kUnknown.
const char* floatFormatName(FloatFormat format);

/// Reads the float picture in `file`, named `path`, which is in `format`,
/// into `sink`. TIFF and OpenEXR are read by their libraries from `path`,
/// out of order: `file` must be a regular file, and is closed first; PFM
/// and R32 are read from `file` as it comes (a pipe too). R32 carries no
/// size: it must hold exactly `rawWidth` x `rawHeight` samples. What did
/// not fail but is worth telling (data after a PFM's samples) goes to
/// `warnings`.
Status readFloatRows(InputFile& file, const std::string& path, FloatFormat format, uint32_t rawWidth,
                     uint32_t rawHeight, const RowSink& sink, Warnings* warnings);

#endif  // SECTORMAP_IMAGE_IMAGE_FORMAT_H_
