#ifndef SECTORMAP_PLATFORM_PAGE_BUFFER_H_
#define SECTORMAP_PLATFORM_PAGE_BUFFER_H_

// Large buffers taken from the system a page at a time.

#include <cstdint>

#include "platform/failure.h"

/// A large zero-cost buffer taken from the system page by page: reserving it
/// commits no memory, so a header that claims a huge map costs nothing until
/// its sector files are actually read. The content starts unspecified.
class PageBuffer {
 public:
  PageBuffer() = default;
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  /// Reserves `size` bytes, releasing what was held; fails as out of
  /// memory with the system's reason.
  Status reserve(uint64_t size);

  /// Releases the buffer.
  void release();

  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

#endif  // SECTORMAP_PLATFORM_PAGE_BUFFER_H_
