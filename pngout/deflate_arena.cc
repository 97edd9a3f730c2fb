#include "pngout/deflate_arena.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/pages.h"

namespace tp::deflate {
namespace {

// The block small arenas come from: zero-initialised storage, so its pages cost nothing until
// touched and are freed with the process. One stream holds it at a time; a second one alive
// at once takes the heap.
alignas(64) uint8_t kept[Arena::kSmallBytes];
enum : uint8_t { kFresh, kHeld, kUsed };
std::atomic<uint8_t> kept_state{kFresh};

constexpr std::align_val_t kAlign{64};

}  // namespace

Arena::~Arena() {
  switch (source_) {
    case Source::kMapping:
      UnmapPages(base_, size_);
      break;
    case Source::kKept:
      kept_state.store(kUsed, std::memory_order_release);
      break;
    case Source::kHeap:
      ::operator delete(base_, kAlign);
      break;
    case Source::kNone:
      break;
  }
}

bool Arena::Reserve(size_t bytes) {
  if (base_ || bytes == 0) return base_ != nullptr;
  if (bytes >= kSmallBytes) {
    base_ = static_cast<uint8_t*>(MapZeroedPages(bytes, Tail::kHugePage));
    source_ = Source::kMapping;
    fresh_ = true;
  } else if (uint8_t state = kept_state.load(std::memory_order_relaxed);
             state != kHeld &&
             kept_state.compare_exchange_strong(state, kHeld, std::memory_order_acquire)) {
    base_ = kept;
    source_ = Source::kKept;
    fresh_ = state == kFresh;
  } else {
    base_ = static_cast<uint8_t*>(::operator new(bytes, kAlign, std::nothrow));
    source_ = Source::kHeap;
  }
  if (!base_) {
    source_ = Source::kNone;
    return false;
  }
  size_ = bytes;
  return true;
}

void* Arena::Take(size_t bytes) {
  const size_t room = Rounded(bytes);
  if (!base_ || room > size_ - used_) return nullptr;
  void* p = base_ + used_;
  used_ += room;
  return p;
}

void* Arena::TakeZeroed(size_t bytes) {
  void* p = Take(bytes);
  if (p && !fresh_) std::memset(p, 0, bytes);
  return p;
}

}  // namespace tp::deflate
