#pragma once

#include <cstddef>
#include <cstdint>

namespace tp::jpeg {

// Dequantises one 8x8 block of coefficients (natural order) and writes its samples: the
// fixed-point row/column inverse DCT with 32-bit intermediates, then the level shift and clamp
// to 0..255. `dst` points at the block's top-left sample; rows are `stride` bytes apart.
void InverseDct(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride);

// The same result for a block whose 63 AC coefficients are all zero: one flat value.
void InverseDctDcOnly(int32_t coef0, int32_t quant0, uint8_t* dst, ptrdiff_t stride);

}  // namespace tp::jpeg
