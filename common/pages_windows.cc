#include <windows.h>

#include "common/pages.h"

namespace tp {

// Committed pages are zero-filled and only take physical memory once touched. Each first touch
// costs a 4 KiB page fault (about 0.8 us under Wine); touching the pages in order beforehand
// (up to 7% slower on large pictures), committing in 2 MiB steps and PrefetchVirtualMemory did
// not lower that cost, and large pages need a privilege that ordinary accounts lack.
void* MapZeroedPages(size_t size, Tail) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapPages(void* p, size_t) { VirtualFree(p, 0, MEM_RELEASE); }

// Decommitting returns both the pages and their commit charge; the range stays reserved, so
// the mapping is still released whole.
void GiveBackPages(void* p, size_t size) {
  constexpr uintptr_t kPage = 4096;
  if (size < kMapThreshold) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kPage - 1);
  if (end > start) VirtualFree(reinterpret_cast<void*>(start), end - start, MEM_DECOMMIT);
}

// Committed pages are always small here: scattered writes already touch only their own pages.
void ExpectScatteredWrites(void*, size_t) {}
void ExpectDenseWrites(void*, size_t) {}

}  // namespace tp
