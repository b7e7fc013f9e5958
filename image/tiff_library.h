#ifndef SECTORMAP_IMAGE_TIFF_LIBRARY_H_
#define SECTORMAP_IMAGE_TIFF_LIBRARY_H_

// What the TIFF reader, writer and GeoTIFF tags share of libtiff: its first
// error kept for the reason, its warnings passed over, its handles owned.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

/// What libtiff said, its first error kept.
struct TiffMessages {
  std::string error;
};

/// libtiff's error handler: keeps the first error in the TiffMessages given.
inline int keepTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* messages = static_cast<TiffMessages*>(user);
  if (messages->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    messages->error = std::string(module != nullptr && module[0] != '\0' ? std::string(module) + ": " : "") + text;
  }
  return 1;
}

/// libtiff's warning handler: warnings (unknown tags, the GeoTIFF ones among
/// them, and the like) change nothing that is read.
inline int ignoreTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptionsDeleter {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffDeleter {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffOptions = std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter>;
using TiffHandle = std::unique_ptr<TIFF, TiffDeleter>;

/// Open options that keep libtiff's messages in `messages` and let it
/// allocate at most `maxAlloc` bytes at once; empty when they cannot be had.
inline TiffOptions makeTiffOptions(TiffMessages* messages, uint64_t maxAlloc) {
  TiffOptions options(TIFFOpenOptionsAlloc());
  if (options == nullptr) return options;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepTiffError, messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreTiffWarning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(std::min<uint64_t>(maxAlloc, INT64_MAX)));
  return options;
}

#endif  // SECTORMAP_IMAGE_TIFF_LIBRARY_H_
