#ifndef SECTORMAP_IMAGE_TRAILING_BYTES_H_
#define SECTORMAP_IMAGE_TRAILING_BYTES_H_

// What follows the samples of a picture whose header gives its size (PGM,
// PFM): most often another image, or a size smaller than meant, so it is
// worth a warning, though it changes nothing that is read.

#include <string>

#include "platform/input_file.h"

/// The warning for the bytes left in `file` after the samples (read from
/// where it stands), or "" when nothing, or only a little white space (a
/// final newline), follows. Reads at most a few KiB of a pipe.
std::string trailingBytesWarning(InputFile& file);

#endif  // SECTORMAP_IMAGE_TRAILING_BYTES_H_
