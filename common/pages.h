#pragma once

#include <cstddef>

namespace tp {

// Large buffers come straight from the operating system: its fresh pages read as zero and cost
// nothing until they are touched. The two platforms differ only here.

// `size` bytes of zeroed, page-backed memory, or nullptr.
void* MapZeroedPages(size_t size);
// Gives back what MapZeroedPages(size) returned.
void UnmapPages(void* p, size_t size);

}  // namespace tp
