// The filter choice on 32-byte vectors. The file is compiled with -mavx2 and runs only where
// ChooseFilterChoiceFor has been told the processor has AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "common/paeth.h"
#include "pngout/filter_choice.h"

namespace tp {
namespace {

using Vec = __m256i;
constexpr size_t kWidth = 32;
// Two 32-byte vectors span 64 bytes, as much as four 16-byte ones in the SSE2 and NEON files.
constexpr size_t kVecsPerCheck = 2;

inline Vec Load(const uint8_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
inline void Store(uint8_t* p, Vec v) { _mm256_storeu_si256((__m256i*)p, v); }
inline Vec Zero() { return _mm256_setzero_si256(); }
inline Vec Set1(uint8_t v) { return _mm256_set1_epi8(char(v)); }
inline Vec Sub8(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
// Stops at 0 where Sub8 wraps: 3 - 5 gives 0 here and 254 there.
inline Vec SubSat(Vec a, Vec b) { return _mm256_subs_epu8(a, b); }
inline Vec AddSat(Vec a, Vec b) { return _mm256_adds_epu8(a, b); }
inline Vec Min(Vec a, Vec b) { return _mm256_min_epu8(a, b); }
inline Vec Max(Vec a, Vec b) { return _mm256_max_epu8(a, b); }
// Rounds up, (a + b + 1) >> 1, while PNG's Average filter rounds down: 1 and 2 give 2 here, but
// that filter predicts 1.
inline Vec Avg(Vec a, Vec b) { return _mm256_avg_epu8(a, b); }
inline Vec Eq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
inline Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
inline Vec AndNot(Vec mask, Vec b) { return _mm256_andnot_si256(mask, b); }
inline Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
inline Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
inline Vec Add64(Vec a, Vec b) { return _mm256_add_epi64(a, b); }
// Byte costs min(d, -d), summed into 64-bit lanes.
inline Vec CostSums(Vec d) {
  // The negation wraps, so d = 254 has -d = 2 and costs 2; the dearest byte is 128. Summing
  // differences from zero adds each group of eight costs into its own 64-bit lane, at most 1024
  // per call.
  return _mm256_sad_epu8(_mm256_min_epu8(d, _mm256_sub_epi8(Zero(), d)), Zero());
}
inline uint64_t Total(Vec s) {
  // Four lanes become two by adding the upper 128-bit half to the lower, and the next line folds
  // those two into one.
  const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return uint64_t(_mm_cvtsi128_si64(_mm_add_epi64(h, _mm_unpackhi_epi64(h, h))));
}

#include "pngout/filter_choice_vector.inc"

}  // namespace

png::RowFilter ChooseFilterAvx2(uint8_t* const rows[5], const uint8_t* prev, size_t n) {
  return Choose(rows, prev, n);
}

}  // namespace tp
