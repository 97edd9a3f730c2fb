// The inverse DCT on four 32-bit NEON lanes, the block in two halves. NEON is part of every
// 64-bit ARM processor.
#include <arm_neon.h>

#include "input/jpeg/idct.h"
#include "input/jpeg/idct_pass.h"

namespace tp::jpeg {
namespace {

using V4 = int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline int64x2_t Wide(int32x4_t v) { return vreinterpretq_s64_s32(v); }

struct NeonOps {
  using V = V4;
  template <int32_t c>
  [[gnu::always_inline]] static V Mul(V v) {
    return v * c;
  }
  [[gnu::always_inline]] static void Transpose4(V& a, V& b, V& c, V& d) {
    const int32x4_t t0 = vtrn1q_s32(int32x4_t(a), int32x4_t(b));  // a0 b0 a2 b2
    const int32x4_t t1 = vtrn2q_s32(int32x4_t(a), int32x4_t(b));  // a1 b1 a3 b3
    const int32x4_t t2 = vtrn1q_s32(int32x4_t(c), int32x4_t(d));  // c0 d0 c2 d2
    const int32x4_t t3 = vtrn2q_s32(int32x4_t(c), int32x4_t(d));  // c1 d1 c3 d3
    a = V(vreinterpretq_s32_s64(vtrn1q_s64(Wide(t0), Wide(t2))));
    b = V(vreinterpretq_s32_s64(vtrn1q_s64(Wide(t1), Wide(t3))));
    c = V(vreinterpretq_s32_s64(vtrn2q_s64(Wide(t0), Wide(t2))));
    d = V(vreinterpretq_s32_s64(vtrn2q_s64(Wide(t1), Wide(t3))));
  }
};

}  // namespace

void InverseDctNeon(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride) {
  V4 left[8], right[8];
  idct::FourLanes<NeonOps>(coef, quant, left, right);
  const uint8x8_t bias = vdup_n_u8(0x80);
  for (int i = 0; i < 8; ++i) {
    // Saturating narrows clamp to -128..127; flipping the top bit adds 128.
    const int16x8_t s16 =
        vcombine_s16(vqmovn_s32(int32x4_t(left[i])), vqmovn_s32(int32x4_t(right[i])));
    vst1_u8(dst + i * stride, veor_u8(vreinterpret_u8_s8(vqmovn_s16(s16)), bias));
  }
}

}  // namespace tp::jpeg
