#ifndef SECTORMAP_TOOLS_PICTURE_PNG_H_
#define SECTORMAP_TOOLS_PICTURE_PNG_H_

// The PNG pictures of the documentation, made from exported bitmaps.

#include <cstdint>
#include <string>

#include "image/rgb_image.h"
#include "platform/failure.h"

/// Most pixels of a picture written: far beyond any exported map.
constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 28;

/// Writes `image`, each pixel blown up to `scale` x `scale` (1 to 64), as
/// an 8-bit PNG through libpng's own writer: grayscale when every pixel is gray,
/// with a palette when it has at most 256 colours, else RGB, so that every
/// colour is kept exactly. Fails kRefused for an image or scale it does
/// not write, kCannotWrite when the file cannot be made.
Status writePicturePng(const RgbImage& image, uint32_t scale, const std::string& path);

#endif  // SECTORMAP_TOOLS_PICTURE_PNG_H_
