#include <sys/mman.h>

#include <cstdint>

#include "common/pages.h"

namespace tp {
namespace {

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

void* MapZeroedPages(size_t size, [[maybe_unused]] Tail tail) {
  if (size > SIZE_MAX - kHugePage) return nullptr;
  void* p = MapAligned(MappedLength(size));
  if (!p) return nullptr;
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  // The huge pages end where the used part of the last one would be under half of it; the
  // small pages past that are advised so too, for kernels that give huge pages unasked.
  const size_t rest = size % kHugePage;
  const size_t huge = tail == Tail::kHugePage || rest == 0 || rest >= kHugePage / 2
                          ? MappedLength(size)
                          : size - rest;
  auto* const base = static_cast<uint8_t*>(p);
  if (huge) madvise(base, huge, MADV_HUGEPAGE);
  if (huge < MappedLength(size)) madvise(base + huge, MappedLength(size) - huge, MADV_NOHUGEPAGE);
#endif
  return p;
}

void UnmapPages(void* p, size_t size) { munmap(p, MappedLength(size)); }

namespace {
// Only whole small pages inside the range, so memory beside it is never affected.
void AdviseInside([[maybe_unused]] void* p, [[maybe_unused]] size_t size,
                  [[maybe_unused]] int advice) {
  constexpr uintptr_t kPage = 4096;
  if (size < kMapThreshold) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kPage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, advice);
}
}  // namespace

void GiveBackPages(void* p, size_t size) { AdviseInside(p, size, MADV_DONTNEED); }

void ExpectScatteredWrites(void* p, size_t size) {
#ifdef MADV_NOHUGEPAGE
  AdviseInside(p, size, MADV_NOHUGEPAGE);
#endif
}

void ExpectDenseWrites(void* p, size_t size) {
#ifdef MADV_HUGEPAGE
  AdviseInside(p, size, MADV_HUGEPAGE);
#endif
}

}  // namespace tp
