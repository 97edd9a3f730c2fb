// The filter choice on 16-byte NEON vectors, part of every 64-bit ARM processor.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "common/paeth.h"
#include "pngout/filter_choice.h"

namespace tp {
namespace {

using Vec = uint8x16_t;
constexpr size_t kWidth = 16;
// 4 x 16 = 64 bytes, the span the AVX2 file reaches with 2 x 32.
constexpr size_t kVecsPerCheck = 4;

inline Vec Load(const uint8_t* p) { return vld1q_u8(p); }
inline void Store(uint8_t* p, Vec v) { vst1q_u8(p, v); }
inline Vec Zero() { return vdupq_n_u8(0); }
inline Vec Set1(uint8_t v) { return vdupq_n_u8(v); }
inline Vec Sub8(Vec a, Vec b) { return vsubq_u8(a, b); }
inline Vec SubSat(Vec a, Vec b) { return vqsubq_u8(a, b); }
inline Vec AddSat(Vec a, Vec b) { return vqaddq_u8(a, b); }
inline Vec Min(Vec a, Vec b) { return vminq_u8(a, b); }
inline Vec Max(Vec a, Vec b) { return vmaxq_u8(a, b); }
inline Vec Avg(Vec a, Vec b) { return vrhaddq_u8(a, b); }  // (a + b + 1) >> 1
inline Vec Eq(Vec a, Vec b) { return vceqq_u8(a, b); }
inline Vec And(Vec a, Vec b) { return vandq_u8(a, b); }
// vbicq_u8 clears in its first operand the bits set in its second, so the arguments are swapped to
// give ~mask & b, as the x86 forms do.
inline Vec AndNot(Vec mask, Vec b) { return vbicq_u8(b, mask); }
inline Vec Or(Vec a, Vec b) { return vorrq_u8(a, b); }
inline Vec Xor(Vec a, Vec b) { return veorq_u8(a, b); }
inline Vec Add64(Vec a, Vec b) {
  // Vec holds bytes here, so both operands are viewed as two 64-bit lanes for the add; adding them
  // as bytes would lose the carries and wrap each sum at 256.
  return vreinterpretq_u8_u64(vaddq_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
}
// Byte costs min(d, -d), summed into 64-bit lanes by pairwise widening adds.
inline Vec CostSums(Vec d) {
  const uint8x16_t cost = vminq_u8(d, vsubq_u8(Zero(), d));
  // Sixteen costs become 8, 4, then 2 sums, the lanes doubling in width each time, so no step
  // overflows: eight costs of at most 128 make 1024 per lane.
  return vreinterpretq_u8_u64(vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(cost))));
}
inline uint64_t Total(Vec s) { return vaddvq_u64(vreinterpretq_u64_u8(s)); }

#include "pngout/filter_choice_vector.inc"

}  // namespace

png::RowFilter ChooseFilterNeon(uint8_t* const rows[5], const uint8_t* prev, size_t n) {
  return Choose(rows, prev, n);
}

}  // namespace tp
