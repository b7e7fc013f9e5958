#ifndef SECTORMAP_IMAGE_PFM_FILE_H_
#define SECTORMAP_IMAGE_PFM_FILE_H_

// PFM (portable float map) files, grayscale, read into and written from a
// FloatImage.

#include <cstdint>
#include <string>

#include "image/float_image.h"
#include "image/sample_rows.h"
#include "platform/input_file.h"
#include "platform/warnings.h"

/// Longest PFM header read; the samples may start no later.
constexpr uint32_t kMaxPfmHeader = 4096;

/// Reads a grayscale PFM into `image`, keeping `crop` of it: the magic
/// "Pf", the width, the height and the scale, separated by white space,
/// then exactly one white-space character (or a CR LF pair, the line end of
/// a header written so) and width * height 32-bit floats, the bottom row
/// first. A negative scale means little-endian samples, a positive one
/// big-endian; its size is not applied. A colour PFM ("PF") is refused, as
/// is any file shorter than its samples; bytes after them are ignored, and
/// `warnings` (when given) says how many, as for a PGM (nothing for a final
/// newline). On a failure the image is empty.
Status readPfm(FloatImage& image, const std::string& path, const FloatCrop& crop = {},
               Warnings* warnings = nullptr);

/// readPfm from `file`, open at the file's first byte (its first bytes may
/// have been read and handed back): a pipe is read as it comes.
Status readPfmFrom(FloatImage& image, InputFile& file, const FloatCrop& crop = {}, Warnings* warnings = nullptr);

/// Reads a grayscale PFM as readPfmFrom does, into `sink`: the kept rows
/// as values, bottom row first, as the file holds them.
Status readPfmRows(InputFile& file, const RowSink& sink, Warnings* warnings = nullptr);

/// Writes `image` as a little-endian grayscale PFM (scale -1) through the
/// safe writer. On a failure an existing file stays intact. What is worth
/// telling though no failure (a link replaced)
/// goes to `warnings`.
Status writePfm(const FloatImage& image, const std::string& path, Warnings* warnings = nullptr);

#endif  // SECTORMAP_IMAGE_PFM_FILE_H_
