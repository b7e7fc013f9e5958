// Reads fuzzed bytes as a TIFF of world heights through libtiff, then
// imports them with "/glw" into the small map when they start as a TIFF;
// and reads their GeoTIFF tags, the key directory taken apart.
//
// Input: the bytes of the file.
#include "fuzz/fuzz_support.h"
#include "fuzz/world_fuzz_check.h"
#include "image/geotiff.h"
#include "image/image_format.h"
#include "image/tiff_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool tiff = detectFloatFormat(data, size) == FloatFormat::kTiff;
  // Waves of the fewest strips or rows of tiles, so that their seams are met.
  checkWorldReader(data, size, "in.tif", tiff, readTiff,
                   [](const std::string& path, const RowSink& sink, const FloatCrop&) { return readTiffRows(path, sink, 1); });
  if (tiff) {
    const std::string path = scratchDirectory() + "/geo.tif";
    writeFixture(path, std::string_view(reinterpret_cast<const char*>(data), size));
    const Result<GeoReference> geo = readGeoReference(path);
    if (geo.ok()) (void)keysWithAreaPixels(geo.value().keys);
  }
  return 0;
}
