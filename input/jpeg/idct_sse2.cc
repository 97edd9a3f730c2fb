// The inverse DCT on four 32-bit lanes, the block in two halves. SSE2 is part of every x86-64
// processor.
#include <emmintrin.h>

#include "input/jpeg/idct.h"
#include "input/jpeg/idct_pass.h"

namespace tp::jpeg {
namespace {

using V4 = int32_t __attribute__((vector_size(16)));

struct Sse2Ops {
  using V = V4;
  // SSE2 has no 32-bit multiply, so a lane takes its two 16-bit halves: lo16(v) * c plus
  // (hi16(v) * c) << 16, which wraps as the 32-bit product does.
  template <int32_t c>
  [[gnu::always_inline]] static V Mul(V v) {
    const __m128i k = _mm_set1_epi32(c | c << 16);
    return V(_mm_add_epi32(_mm_mullo_epi16(__m128i(v), k),
                           _mm_slli_epi32(_mm_mulhi_epu16(__m128i(v), k), 16)));
  }
  [[gnu::always_inline]] static void Transpose4(V& a, V& b, V& c, V& d) {
    const __m128i t0 = _mm_unpacklo_epi32(__m128i(a), __m128i(b));
    const __m128i t1 = _mm_unpacklo_epi32(__m128i(c), __m128i(d));
    const __m128i t2 = _mm_unpackhi_epi32(__m128i(a), __m128i(b));
    const __m128i t3 = _mm_unpackhi_epi32(__m128i(c), __m128i(d));
    a = V(_mm_unpacklo_epi64(t0, t1));
    b = V(_mm_unpackhi_epi64(t0, t1));
    c = V(_mm_unpacklo_epi64(t2, t3));
    d = V(_mm_unpackhi_epi64(t2, t3));
  }
};

}  // namespace

void InverseDctSse2(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride) {
  V4 left[8], right[8];
  idct::FourLanes<Sse2Ops>(coef, quant, left, right);
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  for (int i = 0; i < 8; i += 2) {
    // Saturating packs clamp to -128..127; flipping the top bit adds 128.
    const __m128i a = _mm_packs_epi32(__m128i(left[i]), __m128i(right[i]));
    const __m128i b = _mm_packs_epi32(__m128i(left[i + 1]), __m128i(right[i + 1]));
    const __m128i s = _mm_xor_si128(_mm_packs_epi16(a, b), bias);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i * stride), s);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (i + 1) * stride), _mm_srli_si128(s, 8));
  }
}

}  // namespace tp::jpeg
