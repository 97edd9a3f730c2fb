#include "pngout/deflate_arena.h"

#include "common/pages.h"

namespace tp::deflate {

Arena::~Arena() {
  if (base_) UnmapPages(base_, size_);
}

bool Arena::Reserve(size_t bytes) {
  if (base_ || bytes == 0) return base_ != nullptr;
  base_ = static_cast<uint8_t*>(MapZeroedPages(bytes));
  if (!base_) return false;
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

}  // namespace tp::deflate
