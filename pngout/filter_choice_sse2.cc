// The filter choice on 16-byte vectors. SSE2 is part of every x86-64 processor.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "common/paeth.h"
#include "pngout/filter_choice.h"

namespace tp {
namespace {

using Vec = __m128i;
constexpr size_t kWidth = 16;
// A span of 64 bytes, like the AVX2 file's two 32-byte vectors.
constexpr size_t kVecsPerCheck = 4;

inline Vec Load(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
inline void Store(uint8_t* p, Vec v) { _mm_storeu_si128((__m128i*)p, v); }
inline Vec Zero() { return _mm_setzero_si128(); }
// The intrinsic takes a char, so 200 is passed as -56; the bit pattern in every byte is the same.
inline Vec Set1(uint8_t v) { return _mm_set1_epi8(char(v)); }
inline Vec Sub8(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
inline Vec SubSat(Vec a, Vec b) { return _mm_subs_epu8(a, b); }
inline Vec AddSat(Vec a, Vec b) { return _mm_adds_epu8(a, b); }
inline Vec Min(Vec a, Vec b) { return _mm_min_epu8(a, b); }
inline Vec Max(Vec a, Vec b) { return _mm_max_epu8(a, b); }
inline Vec Avg(Vec a, Vec b) { return _mm_avg_epu8(a, b); }
inline Vec Eq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
inline Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
// The first operand is the one inverted, ~mask & b, so the arguments cannot be exchanged.
inline Vec AndNot(Vec mask, Vec b) { return _mm_andnot_si128(mask, b); }
inline Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
inline Vec Xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
inline Vec Add64(Vec a, Vec b) { return _mm_add_epi64(a, b); }
// Byte costs min(d, -d), summed into 64-bit lanes.
inline Vec CostSums(Vec d) {
  // For d = 200, -d is 56 and the cost is 56. The minimum is unsigned; a signed one would pick the
  // negative byte instead. The sum against zero then leaves two totals of eight costs each.
  return _mm_sad_epu8(_mm_min_epu8(d, _mm_sub_epi8(Zero(), d)), Zero());
}
inline uint64_t Total(Vec s) {
  // Brings the upper 64-bit lane down beside the lower one, adds them and reads the low 64 bits.
  return uint64_t(_mm_cvtsi128_si64(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s))));
}

#include "pngout/filter_choice_vector.inc"

}  // namespace

png::RowFilter ChooseFilterSse2(uint8_t* const rows[5], const uint8_t* prev, size_t n) {
  // Choose comes from the .inc, which is included after Vec and its helpers, inside the unnamed
  // namespace, so its names stay private to this file.
  return Choose(rows, prev, n);
}

}  // namespace tp
