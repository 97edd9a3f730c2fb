#pragma once

#include <cstddef>
#include <cstdint>

namespace tp::deflate {

// One block that a stream's tables and, for a small stream, its buffers are carved from. A
// large one is a mapping of its own, backed by a huge page where the kernel allows: its tables
// are written all over, and in pages of 4 KiB they would cost a fault each. A small one (an
// icon's) touches a few dozen small pages, which costs less than the kernel's zeroing of a huge
// page: it comes from a block the process keeps for it, or from the heap while another stream
// holds that one, and nothing is unmapped when the stream ends.
class Arena {
 public:
  // Arenas below this size are small.
  static constexpr size_t kSmallBytes = size_t{256} << 10;

  Arena() = default;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Finds `bytes` for the carving; false when memory is short. Once only.
  bool Reserve(size_t bytes);
  // `bytes` of it, 64-byte aligned, or nullptr past the room reserved; the contents are
  // whatever they were.
  void* Take(size_t bytes);
  // The same, zeroed: by the kernel where the memory is fresh, here otherwise.
  void* TakeZeroed(size_t bytes);
  // Room Take uses up for `bytes`.
  static constexpr size_t Rounded(size_t bytes) { return (bytes + 63) & ~size_t{63}; }

 private:
  enum class Source : uint8_t { kNone, kMapping, kKept, kHeap };

  uint8_t* base_ = nullptr;
  size_t size_ = 0, used_ = 0;
  Source source_ = Source::kNone;
  bool fresh_ = false;  // never written since the kernel zeroed it
};

}  // namespace tp::deflate
