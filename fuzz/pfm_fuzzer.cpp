// Reads fuzzed bytes as a PFM, then imports them with "/glw" into the small
// map when they start with "Pf" or "PF". The same bytes named as an R32 file
// go through the R32 reader and, when no other magic claims them, "/glw".
//
// Input: the bytes of the file.
#include <cstring>

#include "fuzz/world_fuzz_check.h"
#include "image/pfm_file.h"
#include "image/raw32_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool pfm = size >= 2 && data[0] == 'P' && (data[1] == 'f' || data[1] == 'F');
  checkWorldReader(data, size, "in.pfm", pfm, [](FloatImage& image, const std::string& path, const FloatCrop& crop) {
    return readPfm(image, path, crop);
  });
  const bool claimed = pfm || (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                                             std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0 ||
                                             std::memcmp(data, "\x76\x2F\x31\x01", 4) == 0));
  checkWorldReader(data, size, "in.r32", !claimed,
                   [](FloatImage& image, const std::string& path, const FloatCrop& crop) {
                     return readRaw32(image, path, crop.columns, crop.rows);
                   });
  return 0;
}
