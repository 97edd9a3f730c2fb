#pragma once

#include <cstddef>

namespace tp {

// Large buffers come straight from the operating system: its fresh pages read as zero and cost
// nothing until they are touched. The two platforms differ only here.

// Buffers of at least this size come from the operating system; below it, malloc's own pools
// are cheaper than a fresh mapping.
inline constexpr size_t kMapThreshold = size_t{1} << 20;

// Where a mapping's last huge page is only partly used. A huge page is committed whole on its
// first touch, so the tail of a picture-sized buffer on one would hold up to 2 MiB that nothing
// uses: by default a tail under half a huge page gets small pages, which cost a fault each but
// only for what is used. A small table written all over keeps its one huge page (kHugePage).
enum class Tail { kSmallPagesIfShort, kHugePage };

// `size` bytes of zeroed, page-backed memory, or nullptr.
void* MapZeroedPages(size_t size, Tail tail = Tail::kSmallPagesIfShort);
// Gives back what MapZeroedPages(size) returned.
void UnmapPages(void* p, size_t size);

// Gives the memory of the whole pages inside [p, p + size) back to the system: their contents
// are lost and they must not be read again. A hint, ignored below kMapThreshold.
void GiveBackPages(void* p, size_t size);

// Large mappings are backed by huge pages where the kernel allows, which is cheaper for memory
// that is written densely: a buffer filled in order touches at most one huge page beyond its
// data. A buffer written here and there would commit a whole huge page for every scattered
// write, so its writer says so before the first write, and the whole 4 KiB pages inside
// [p, p + size) are then backed by small pages only. `ExpectDenseWrites` undoes it for a range
// about to be filled densely. Both are hints, and ignored for ranges below kMapThreshold, which
// are never mappings of their own.
void ExpectScatteredWrites(void* p, size_t size);
void ExpectDenseWrites(void* p, size_t size);

// Scattered writers may leave buffers that add up to this much with huge pages: touching all of
// them stays within the fixed part of every reader's memory budget (docs/robustness.md), and
// real interlaced and progressive pictures of this size keep their cheap page faults.
inline constexpr size_t kFillableAnyway = size_t{48} << 20;

}  // namespace tp
