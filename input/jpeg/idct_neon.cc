// The inverse DCT on four 32-bit NEON lanes, the block in two halves. NEON is part of every
// 64-bit ARM processor.
#include <arm_neon.h>

#include "input/jpeg/idct.h"
#include "input/jpeg/idct_pass.h"

namespace tp::jpeg {
namespace {

using V4 = int32_t __attribute__((vector_size(16)));

struct Ops {
  using V = V4;
  template <int32_t c>
  [[gnu::always_inline]] static V Mul(V v) {
    return v * c;
  }
};

[[gnu::always_inline]] inline int64x2_t Wide(V4 v) { return vreinterpretq_s64_s32(int32x4_t(v)); }

[[gnu::always_inline]] inline void Transpose4(V4& a, V4& b, V4& c, V4& d) {
  const int32x4_t t0 = vtrn1q_s32(int32x4_t(a), int32x4_t(b));  // a0 b0 a2 b2
  const int32x4_t t1 = vtrn2q_s32(int32x4_t(a), int32x4_t(b));  // a1 b1 a3 b3
  const int32x4_t t2 = vtrn1q_s32(int32x4_t(c), int32x4_t(d));  // c0 d0 c2 d2
  const int32x4_t t3 = vtrn2q_s32(int32x4_t(c), int32x4_t(d));  // c1 d1 c3 d3
  a = V4(vreinterpretq_s32_s64(vtrn1q_s64(Wide(V4(t0)), Wide(V4(t2)))));
  b = V4(vreinterpretq_s32_s64(vtrn1q_s64(Wide(V4(t1)), Wide(V4(t3)))));
  c = V4(vreinterpretq_s32_s64(vtrn2q_s64(Wide(V4(t0)), Wide(V4(t2)))));
  d = V4(vreinterpretq_s32_s64(vtrn2q_s64(Wide(V4(t1)), Wide(V4(t3)))));
}

}  // namespace

void InverseDctNeon(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride) {
  V4 left[8], right[8];  // columns 0-3 and 4-7 of each row
  for (int i = 0; i < 8; ++i) {
    idct::Dequantise<Ops>(&left[i], coef + 8 * i, quant + 8 * i);
    idct::Dequantise<Ops>(&right[i], coef + 8 * i + 4, quant + 8 * i + 4);
  }
  for (int g = 0; g < 8; g += 4) {
    V4 x[8] = {left[g],  left[g + 1],  left[g + 2],  left[g + 3],
               right[g], right[g + 1], right[g + 2], right[g + 3]};
    Transpose4(x[0], x[1], x[2], x[3]);
    Transpose4(x[4], x[5], x[6], x[7]);
    idct::Pass<true, Ops>(x);
    Transpose4(x[0], x[1], x[2], x[3]);
    Transpose4(x[4], x[5], x[6], x[7]);
    for (int i = 0; i < 4; ++i) left[g + i] = x[i], right[g + i] = x[4 + i];
  }
  idct::Pass<false, Ops>(left);
  idct::Pass<false, Ops>(right);
  const uint8x8_t bias = vdup_n_u8(0x80);
  for (int i = 0; i < 8; ++i) {
    // Saturating narrows clamp to -128..127; flipping the top bit adds 128.
    const int16x8_t s16 =
        vcombine_s16(vqmovn_s32(int32x4_t(left[i])), vqmovn_s32(int32x4_t(right[i])));
    vst1_u8(dst + i * stride, veor_u8(vreinterpret_u8_s8(vqmovn_s16(s16)), bias));
  }
}

}  // namespace tp::jpeg
