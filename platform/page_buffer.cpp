#include "platform/page_buffer.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <utility>

#include "platform/parallel_for.h"

namespace {

// The threads from which large pages pay.
constexpr unsigned kLargePageThreads = 8;

}  // namespace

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
  // Large pages where many threads fill the buffer at once: each then takes
  // a page fault per 2 MiB rather than per 4 KiB. The advice makes a fault
  // compact and reclaim memory until it has a large page, which on a few
  // processors costs more than the faults it spares (twice the load of a
  // large map on two), so fewer threads leave the choice to the system.
  // Only advice; pages are still committed only when touched.
  if (defaultThreadCount() >= kLargePageThreads) ::madvise(p, static_cast<size_t>(size), MADV_HUGEPAGE);
#endif
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
  return {};
}
