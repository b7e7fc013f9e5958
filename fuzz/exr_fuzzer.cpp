// Reads fuzzed bytes as an OpenEXR file of world heights through the OpenEXR
// library, then imports them with "/glw" into the small map when they start
// with the OpenEXR magic.
//
// Input: the bytes of the file.
#include <cstring>

#include "fuzz/world_fuzz_check.h"
#include "image/exr_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kMagic[4] = {0x76, 0x2F, 0x31, 0x01};
  checkWorldReader(data, size, "in.exr", size >= 4 && std::memcmp(data, kMagic, 4) == 0, readExr);
  return 0;
}
