#pragma once

#include <cstddef>
#include <cstdint>

namespace tp {

// A picture-sized byte buffer whose contents start undefined: the decoders overwrite every
// byte, so nothing is filled up front and untouched pages cost nothing. Large buffers come
// straight from the kernel and ask for transparent huge pages, which makes touching them cheaper.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  PixelBuffer(PixelBuffer&& o) noexcept;
  PixelBuffer& operator=(PixelBuffer&& o) noexcept;
  ~PixelBuffer();

  // Returns false, leaving the buffer empty, when `size` bytes cannot be had.
  bool Allocate(size_t size);
  // Like Allocate, but every byte reads as zero; large buffers get that from the kernel, so
  // pages that are never written are never touched.
  bool AllocateZeroed(size_t size);

  // Bytes [0, end) will not be read or written again: the memory that holds only them goes
  // back to the system, in steps of kGiveBackStep so that the calls stay few. Reading them
  // afterwards gives undefined bytes. Only large buffers give anything back.
  void GiveBackBefore(size_t end);

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
  size_t given_back_ = 0;  // bytes [0, given_back_) are already back with the system
};

// Memory goes back in steps of whole huge pages, which the system frees without splitting them.
inline constexpr size_t kGiveBackStep = size_t{2} << 20;

// a * b, or false when the product does not fit in 64 bits (or either is negative).
bool CheckedMul(int64_t a, int64_t b, int64_t* out);

}  // namespace tp
