#include "platform/page_buffer.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <utility>

PageBuffer::~PageBuffer() { release(); }

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void PageBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

Status PageBuffer::reserve(uint64_t size) {
  release();
  if (size == 0) return {};
  if (size > SIZE_MAX) return fail(FailureCode::kOutOfMemory, "too large for this machine");
  void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return fail(FailureCode::kOutOfMemory, std::strerror(errno));
#ifdef MADV_HUGEPAGE
  // Large pages where the system offers them: filling a big map then takes
  // a page fault per 2 MiB rather than per 4 KiB. Only advice; pages are
  // still committed only when touched.
  ::madvise(p, static_cast<size_t>(size), MADV_HUGEPAGE);
#endif
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
  return {};
}
