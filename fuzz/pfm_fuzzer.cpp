// Reads fuzzed bytes as a PFM, then imports them with "/glw" into the small
// map when they start with "Pf" or "PF". The same bytes named as an R32 file
// go through the R32 reader and, when no other magic claims them, "/glw".
//
// Input: the bytes of the file.
#include "fuzz/world_fuzz_check.h"
#include "image/image_format.h"
#include "image/pfm_file.h"
#include "image/raw32_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FloatFormat format = detectFloatFormat(data, size);
  checkWorldReader(
      data, size, "in.pfm", format == FloatFormat::kPfm,
      [](FloatImage& image, const std::string& path, const FloatCrop& crop) { return readPfm(image, path, crop); },
      [](const std::string& path, const RowSink& sink, const FloatCrop&) {
        InputFile file;
        if (Status opened = file.open(path); !opened.ok()) return opened;
        return readPfmRows(file, sink);
      });
  checkWorldReader(
      data, size, "in.r32", format == FloatFormat::kUnknown,
      [](FloatImage& image, const std::string& path, const FloatCrop& crop) {
        return readRaw32(image, path, crop.columns, crop.rows);
      },
      [](const std::string& path, const RowSink& sink, const FloatCrop& crop) {
        InputFile file;
        if (Status opened = file.open(path); !opened.ok()) return opened;
        return readRaw32Rows(file, crop.columns, crop.rows, sink);
      });
  return 0;
}
