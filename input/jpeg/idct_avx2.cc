// The inverse DCT on eight 32-bit lanes, the whole block at once. The file is compiled with
// -mavx2 and runs only where ChooseIdctFor has been told the processor has AVX2.
#include <immintrin.h>

#include <cstring>

#include "input/jpeg/idct.h"
#include "input/jpeg/idct_pass.h"

namespace tp::jpeg {
namespace {

using V8 = int32_t __attribute__((vector_size(32)));

struct Avx2Ops {
  using V = V8;
  template <int32_t c>
  [[gnu::always_inline]] static V Mul(V v) {
    return v * c;
  }
};

[[gnu::always_inline]] inline void Transpose8(V8* x) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(__m256i(x[i]), __m256i(x[i + 1]));
    t[i + 1] = _mm256_unpackhi_epi32(__m256i(x[i]), __m256i(x[i + 1]));
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    x[i] = V8(_mm256_permute2x128_si256(u[i], u[i + 4], 0x20));
    x[i + 4] = V8(_mm256_permute2x128_si256(u[i], u[i + 4], 0x31));
  }
}

}  // namespace

void InverseDctAvx2(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride) {
  V8 x[8];
  for (int i = 0; i < 8; ++i) idct::Dequantise<Avx2Ops>(&x[i], coef + 8 * i, quant + 8 * i);
  Transpose8(x);
  idct::Pass<true, Avx2Ops>(x);
  Transpose8(x);
  idct::Pass<false, Avx2Ops>(x);
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int i = 0; i < 8; i += 4) {
    const __m256i a = _mm256_packs_epi32(__m256i(x[i]), __m256i(x[i + 1]));
    const __m256i b = _mm256_packs_epi32(__m256i(x[i + 2]), __m256i(x[i + 3]));
    // The packs work per 128-bit half; the permutation puts each row's eight bytes together.
    const __m256i s =
        _mm256_xor_si256(_mm256_permutevar8x32_epi32(_mm256_packs_epi16(a, b), order), bias);
    alignas(32) uint8_t rows[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows), s);
    for (int r = 0; r < 4; ++r) std::memcpy(dst + (i + r) * stride, rows + 8 * r, 8);
  }
}

}  // namespace tp::jpeg
