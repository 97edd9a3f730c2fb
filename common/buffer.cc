#include "common/buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tp {
namespace {
// Below this, malloc's own pools are cheaper than a fresh mapping.
constexpr size_t kMapThreshold = size_t{1} << 20;

// The kernel backs only whole, aligned 2 MiB stretches of a mapping with huge pages; the rest
// is faulted in 4 KiB at a time. Mappings are therefore placed on a 2 MiB boundary and their
// length rounded up to whole huge pages.
constexpr size_t kHugePage = size_t{2} << 20;

size_t MappedLength(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }

// An anonymous read-write mapping of `length` bytes (a multiple of kHugePage) that starts on a
// kHugePage boundary, or nullptr.
void* MapAligned(size_t length) {
  if (length > SIZE_MAX - kHugePage) return nullptr;
  const size_t span = length + kHugePage;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  // Give back the slack on either side.
  if (aligned > start) munmap(p, aligned - start);
  const size_t tail = (start + span) - (aligned + length);
  if (tail) munmap(reinterpret_cast<void*>(aligned + length), tail);
  return reinterpret_cast<void*>(aligned);
}
}  // namespace

PixelBuffer::PixelBuffer(PixelBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      mapped_(std::exchange(o.mapped_, false)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& o) noexcept {
  if (this != &o) {
    Release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    mapped_ = std::exchange(o.mapped_, false);
  }
  return *this;
}

PixelBuffer::~PixelBuffer() { Release(); }

void PixelBuffer::Release() {
  if (!data_) return;
  if (mapped_) {
    munmap(data_, MappedLength(size_));
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

bool PixelBuffer::Allocate(size_t size) {
  Release();
  if (size == 0) size = 1;
  if (size >= kMapThreshold) {
    if (size > SIZE_MAX - kHugePage) return false;
    void* p = MapAligned(MappedLength(size));
    if (!p) return false;
#ifdef MADV_HUGEPAGE
    madvise(p, MappedLength(size), MADV_HUGEPAGE);
#endif
    data_ = static_cast<uint8_t*>(p);
    mapped_ = true;
  } else {
    data_ = static_cast<uint8_t*>(std::malloc(size));
    if (!data_) return false;
  }
  size_ = size;
  return true;
}

bool PixelBuffer::AllocateZeroed(size_t size) {
  if (!Allocate(size)) return false;
  // Fresh anonymous mappings are already zero.
  if (!mapped_) std::memset(data_, 0, size_);
  return true;
}

bool CheckedMul(int64_t a, int64_t b, int64_t* out) {
  if (a < 0 || b < 0) return false;
  return !__builtin_mul_overflow(a, b, out);
}

}  // namespace tp
