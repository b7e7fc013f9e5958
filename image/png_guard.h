#ifndef SECTORMAP_IMAGE_PNG_GUARD_H_
#define SECTORMAP_IMAGE_PNG_GUARD_H_

// libpng's error handling, shared by the PNG reader and the PNG writers,
// and the structures and file callbacks of a write.

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <string>

#include "platform/commit/staged_file.h"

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

/// Which way libpng works on a file.
enum class PngDirection { kRead, kWrite };

/// The two libpng structures of one read or write, released on every way
/// out.
template <PngDirection direction>
class PngStructs {
 public:
  explicit PngStructs(PngMessage* message) {
    png = direction == PngDirection::kRead
              ? png_create_read_struct(PNG_LIBPNG_VER_STRING, message, onPngError, onPngWarning)
              : png_create_write_struct(PNG_LIBPNG_VER_STRING, message, onPngError, onPngWarning);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~PngStructs() {
    if (png == nullptr) return;
    if (direction == PngDirection::kRead) {
      png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    } else {
      png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
  }
  PngStructs(const PngStructs&) = delete;
  PngStructs& operator=(const PngStructs&) = delete;

  png_structp png = nullptr;
  png_infop info = nullptr;
};

/// The staged file that libpng writes to; a failed write ends the write
/// through libpng's error jump, its reason kept here.
struct FileSink {
  StagedFile* file;
  std::string why;
  bool failed = false;
};

/// Writes `n` bytes through the sink's file; false with the reason kept in
/// the sink.
inline bool writeThroughSink(FileSink* sink, const void* data, size_t n) {
  const Status written = sink->file->write(data, n);
  if (written.ok()) return true;
  sink->why = written.reason();
  sink->failed = true;
  return false;
}

/// libpng's write callback for a FileSink. The error jump leaves no object
/// of ours behind it: the status is gone before it.
inline void writeToFile(png_structp png, png_bytep data, size_t n) {
  if (!writeThroughSink(static_cast<FileSink*>(png_get_io_ptr(png)), data, n)) png_error(png, "write failed");
}

/// libpng's flush callback: the staged file is made durable as it commits.
inline void flushNothing(png_structp) {}

#endif  // SECTORMAP_IMAGE_PNG_GUARD_H_
