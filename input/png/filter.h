#pragma once

#include <cstddef>
#include <cstdint>

namespace tp::png {

// Undoes a row filter in place. `row` and `prev` hold `n` bytes each (no filter byte); `prev`
// is the row above after its own unfiltering, all zero for the first row of a pass. `bpp` is
// the filter's byte distance: bytes per pixel, at least 1. The filter type must be 0..4.
void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, int bpp);

}  // namespace tp::png
