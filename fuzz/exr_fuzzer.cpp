// Reads fuzzed bytes as an OpenEXR file of world heights through the OpenEXR
// library, then imports them with "/glw" into the small map when they start
// with the OpenEXR magic.
//
// Input: the bytes of the file.
#include "fuzz/world_fuzz_check.h"
#include "image/exr_file.h"
#include "image/image_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkWorldReader(data, size, "in.exr", detectFloatFormat(data, size) == FloatFormat::kExr, readExr,
                   [](const std::string& path, const RowSink& sink, const FloatCrop&) { return readExrRows(path, sink); });
  return 0;
}
