// make_bomb: writes a small file that decodes to gigabytes of zeros, for
// the benchmarks of what an import costs.
#include <cstdlib>
#include <iostream>
#include <string>

#include "testing/test_files.h"
#include "testing/zero_bombs.h"

namespace {

// Returns the exit status for a wrong command line, so that main can return the call itself; 1 is
// left for a failed write.
int usage() {
  std::cerr << "usage: make_bomb KIND WIDTH HEIGHT PATH\n"
               "  KIND  tiff-strip  32-bit float zeros, deflate, one strip\n"
               "        tiff-tile   the same in one tile\n"
               "        png16       16-bit gray zeros\n"
               "        png16-interlaced\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return usage();
  const std::string kind = argv[1];
  const auto width = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto height = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const std::string path = argv[4];
  // strtoul gives 0 for a word without a leading number, so this turns away such words as well as
  // real zeros.
  if (width == 0 || height == 0) return usage();
  bool ok = false;
  if (kind == "tiff-strip" || kind == "tiff-tile") {
    // A tile is padded to multiples of 16: 100 x 100 decodes to 112 x 112 x 4 = 50176 bytes, the
    // strip to 40000.
    ok = writeZeroTiff(path, width, height, kind == "tiff-tile");
  } else if (kind == "png16" || kind == "png16-interlaced") {
    ok = writeBytes(path, zeroPng(width, height, 16, kind == "png16-interlaced"));
  } else {
    return usage();
  }
  if (!ok) std::cerr << "make_bomb: cannot write " << path << "\n";
  return ok ? 0 : 1;
}
