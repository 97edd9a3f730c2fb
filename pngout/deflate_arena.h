#pragma once

#include <cstddef>
#include <cstdint>

namespace tp::deflate {

// One zeroed mapping that a stream's tables and, for a small stream, its buffers are carved
// from. A single allocation, backed by a huge page where the kernel allows: the tables are
// written all over, and in pages of 4 KiB they cost a fault each (over a hundred for a small
// picture, about as much as the rest of its conversion).
class Arena {
 public:
  Arena() = default;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Maps `bytes` of zeroed memory for the carving; false when memory is short. Once only.
  bool Reserve(size_t bytes);
  // `bytes` of the zeroed memory, 64-byte aligned, or nullptr past the room reserved.
  void* Take(size_t bytes);
  void* TakeZeroed(size_t bytes) { return Take(bytes); }
  // Room Take uses up for `bytes`.
  static constexpr size_t Rounded(size_t bytes) { return (bytes + 63) & ~size_t{63}; }

 private:
  uint8_t* base_ = nullptr;
  size_t size_ = 0, used_ = 0;
};

}  // namespace tp::deflate
