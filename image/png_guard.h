#ifndef SECTORMAP_IMAGE_PNG_GUARD_H_
#define SECTORMAP_IMAGE_PNG_GUARD_H_

// libpng's error handling, shared by the PNG reader and the PNG writer.

#include <png.h>

#include <csetjmp>
#include <cstdio>

/// libpng's last error. The callbacks leave by longjmp, so they own
/// nothing: the message goes into a fixed buffer.
struct PngMessage {
  char text[256] = "";
};

/// Records libpng's error message and leaves through its jump.
[[noreturn]] inline void onPngError(png_structp png, png_const_charp message) {
  auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
  std::snprintf(m->text, sizeof m->text, "%s", message);
  png_longjmp(png, 1);
}

/// libpng's warnings say nothing a caller acts on.
inline void onPngWarning(png_structp, png_const_charp) {}

/// Runs `steps`, which call into libpng, with libpng's error jump landing
/// here: false when libpng reported an error. Nothing with a destructor may
/// live inside `steps` while libpng runs, since the jump skips destructors;
/// what they change lives outside.
template <typename Steps>
bool guarded(png_structp png, Steps&& steps) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  steps();
  return true;
}

#endif  // SECTORMAP_IMAGE_PNG_GUARD_H_
