/*
 * Owns one block of bytes, taken from malloc when small and from mapped pages when large, and
 * reports its size to the process-wide count. Allocation adds the size, giving back pages
 * subtracts their part, and release subtracts the rest, so each byte is uncounted once.
 */
#include "common/buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/memory.h"
#include "common/pages.h"

namespace tp {
PixelBuffer::PixelBuffer(PixelBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      mapped_(std::exchange(o.mapped_, false)),
      given_back_(std::exchange(o.given_back_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& o) noexcept {
  // Without this check, a self-move would free the block and keep nothing.
  if (this != &o) {
    Release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    mapped_ = std::exchange(o.mapped_, false);
    given_back_ = std::exchange(o.given_back_, 0);
  }
  return *this;
}

PixelBuffer::~PixelBuffer() { Release(); }

void PixelBuffer::Release() {
  if (!data_) return;
  CountBuffers(-static_cast<int64_t>(size_ - given_back_));
  if (mapped_) {
    // The whole range is unmapped, including pages already given back.
    UnmapPages(data_, size_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
  given_back_ = 0;
}

void PixelBuffer::GiveBackBefore(size_t end) {
  if (!mapped_) return;
  end = std::min(end, size_);
  // Mappings start on a step boundary, so whole steps are whole huge pages; the last,
  // partial step goes back only when the whole buffer is done.
  if (end < size_) end &= ~(kGiveBackStep - 1);
  // Repeated or smaller ends do nothing. With 10 MiB mapped, an end of 5 MiB is cut to 4 MiB, and
  // a later 5.5 MiB stops here.
  if (end <= given_back_) return;
  GiveBackPages(data_ + given_back_, end - given_back_);
  CountBuffers(-static_cast<int64_t>(end - given_back_));
  given_back_ = end;
}

bool PixelBuffer::Allocate(size_t size) {
  Release();
  // An empty request still gets a non-null pointer; size() then reports 1.
  if (size == 0) size = 1;
  if (size >= kMapThreshold) {
    void* p = MapZeroedPages(size);
    if (!p) return false;
    data_ = static_cast<uint8_t*>(p);
    mapped_ = true;
  } else {
    data_ = static_cast<uint8_t*>(std::malloc(size));
    if (!data_) return false;
  }
  size_ = size;
  CountBuffers(static_cast<int64_t>(size));
  return true;
}

bool PixelBuffer::AllocateZeroed(size_t size) {
  if (!Allocate(size)) return false;
  // Fresh anonymous mappings are already zero.
  if (!mapped_) std::memset(data_, 0, size_);
  return true;
}

bool CheckedMul(int64_t a, int64_t b, int64_t* out) {
  // Two negative factors would give a valid positive product, so signs are checked first.
  if (a < 0 || b < 0) return false;
  return !__builtin_mul_overflow(a, b, out);
}

}  // namespace tp
