#pragma once

#include <cstddef>
#include <cstdint>

namespace tp::png {

// Undoes a row filter in place. `row` and `prev` hold `n` bytes each (no filter byte); `prev`
// is the row above after its own unfiltering, all zero for the first row of a pass. `bpp` is
// the filter's byte distance: bytes per pixel, at least 1. The filter type must be 0..4.
// Uses SIMD where the machine has it; the result is always that of UnfilterScalar.
void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, int bpp);

// The plain byte-by-byte version: the reference the fast paths are tested against.
void UnfilterScalar(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, int bpp);

}  // namespace tp::png
