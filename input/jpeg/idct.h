#pragma once

#include <cstddef>
#include <cstdint>

namespace tp::jpeg {

// Dequantises one 8x8 block of coefficients (natural order) and writes its samples: the
// fixed-point row/column inverse DCT with 32-bit intermediates, then the level shift and clamp
// to 0..255. `dst` points at the block's top-left sample; rows are `stride` bytes apart.
// Runs the fastest of the kernels below that the processor has, chosen once.
void InverseDct(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride);

// The same result for a block whose 63 AC coefficients are all zero: one flat value.
void InverseDctDcOnly(int32_t coef0, int32_t quant0, uint8_t* dst, ptrdiff_t stride);

// The kernels behind InverseDct. The scalar one is the reference; the vector ones give the same
// bytes for every input, wrapping 32-bit arithmetic included. InverseDctAvx2 may be called only
// when HaveAvx2() is true.
void InverseDctScalar(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride);
void InverseDctSse2(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride);
void InverseDctAvx2(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride);
bool HaveAvx2();

}  // namespace tp::jpeg
