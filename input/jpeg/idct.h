#pragma once

#include <cstddef>
#include <cstdint>

#include "common/cpu.h"

namespace tp::jpeg {

// Dequantises one 8x8 block of coefficients (natural order) and writes its samples: the
// fixed-point row/column inverse DCT with 32-bit intermediates, then the level shift and clamp
// to 0..255. `dst` points at the block's top-left sample; rows are `stride` bytes apart.
// Runs the form for this machine, chosen once.
void InverseDct(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride);

// The same result for a block whose 63 AC coefficients are all zero: one flat value.
void InverseDctDcOnly(int32_t coef0, int32_t quant0, uint8_t* dst, ptrdiff_t stride);

using IdctFn = void (*)(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride);

// The inverse DCT family: one form per instruction set, each in idct_<isa>.cc. The scalar form
// is the reference; the others give the same bytes for every input, wrapping 32-bit arithmetic
// included.
struct IdctKernels {
  IdctFn block;
};

// The forms for `isa`, which the caller knows this machine runs. An instruction set this
// binary has no form for gets the best lower one, ultimately the scalar form.
IdctKernels ChooseIdctFor(Isa isa);

// The forms for this machine, chosen once.
const IdctKernels& IdctForMachine();

// The forms, named only by ChooseIdctFor.
void InverseDctScalar(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride);
void InverseDctSse2(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride);
void InverseDctAvx2(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride);
void InverseDctNeon(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride);

}  // namespace tp::jpeg
