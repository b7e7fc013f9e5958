// bmp_to_png: converts a 24-bit BMP, such as one exported with /el or /ew,
// into a PNG for documentation, optionally scaled up.
#include <cstdlib>
#include <iostream>
#include <string>

#include "image/bmp_file.h"
#include "tools/picture_png.h"

// Returns 2 for a bad command line and 1 when reading or writing fails, with the reason on
// standard error.
int main(int argc, char** argv) {
  // Either the two file names alone (argc 3), or both followed by --scale and its value (argc 5).
  if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--scale")) {
    std::cerr << "usage: bmp_to_png INPUT.bmp OUTPUT.png [--scale N]\n"
                 "  each pixel becomes N x N pixels (1 to 64, default 1)\n";
    return 2;
  }
  uint32_t scale = 1;
  if (argc == 5) {
    char* end = nullptr;
    unsigned long value = std::strtoul(argv[4], &end, 10);
    // No digits leaves end at the start, and text after the digits leaves it short of the
    // terminator, so "" and "4x" both fail. "-1" wraps to a huge unsigned value and fails the
    // upper limit.
    if (end == argv[4] || *end != '\0' || value < 1 || value > 64) {
      std::cerr << "bmp_to_png: scale '" << argv[4] << "' is not a whole number from 1 to 64\n";
      return 2;
    }
    scale = static_cast<uint32_t>(value);
  }
  RgbImage image;
  std::string err;
  if (readBmp(image, argv[1], &err) != 0) {
    std::cerr << "bmp_to_png: cannot read " << argv[1] << ": " << err << "\n";
    return 1;
  }
  if (const Status written = writePicturePng(image, scale, argv[2]); !written.ok()) {
    std::cerr << "bmp_to_png: cannot write " << argv[2] << ": " << written.reason() << "\n";
    return 1;
  }
  return 0;
}
