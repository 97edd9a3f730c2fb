#include "input/jpeg/idct.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

// See NOTES.md beside this file for where the constants and the rounding terms come from.

namespace tp::jpeg {
namespace {

constexpr int32_t W1 = 2841;  // 2048 * sqrt(2) * cos(1 * pi / 16)
constexpr int32_t W2 = 2676;  // 2048 * sqrt(2) * cos(2 * pi / 16)
constexpr int32_t W3 = 2408;  // 2048 * sqrt(2) * cos(3 * pi / 16)
constexpr int32_t W5 = 1609;  // 2048 * sqrt(2) * cos(5 * pi / 16)
constexpr int32_t W6 = 1108;  // 2048 * sqrt(2) * cos(6 * pi / 16)
constexpr int32_t W7 = 565;   // 2048 * sqrt(2) * cos(7 * pi / 16)

inline uint8_t LevelShift(int32_t v) {
  return static_cast<uint8_t>(std::clamp(v, -128, 127) + 128);  // branch-free
}

// One row, in place: output scaled by 8 relative to the column stage's input.
inline void RowFull(int32_t* b) {
  int32_t x0 = (b[0] << 11) + 128;
  int32_t x1 = b[4] << 11;
  int32_t x2 = b[6], x3 = b[2], x4 = b[1], x5 = b[7], x6 = b[5], x7 = b[3];
  int32_t x8 = W7 * (x4 + x5);
  x4 = x8 + (W1 - W7) * x4;
  x5 = x8 - (W1 + W7) * x5;
  x8 = W3 * (x6 + x7);
  x6 = x8 - (W3 - W5) * x6;
  x7 = x8 - (W3 + W5) * x7;

  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2);
  x2 = x1 - (W2 + W6) * x2;
  x3 = x1 + (W2 - W6) * x3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;

  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;

  b[0] = (x7 + x1) >> 8;
  b[1] = (x3 + x2) >> 8;
  b[2] = (x0 + x4) >> 8;
  b[3] = (x8 + x6) >> 8;
  b[4] = (x8 - x6) >> 8;
  b[5] = (x0 - x4) >> 8;
  b[6] = (x3 - x2) >> 8;
  b[7] = (x7 - x1) >> 8;
}

// One column of the row-transformed block, giving eight signed samples. With `upper_only` the
// caller knows rows 4 to 7 are zero, and their terms drop out without changing the result.
template <bool upper_only>
inline void ColumnFull(const int32_t* b, int32_t* out) {
  int32_t x0 = (b[8 * 0] << 8) + 8192;
  int32_t x1 = upper_only ? 0 : b[8 * 4] << 8;
  int32_t x2 = upper_only ? 0 : b[8 * 6], x3 = b[8 * 2], x4 = b[8 * 1];
  int32_t x5 = upper_only ? 0 : b[8 * 7], x6 = upper_only ? 0 : b[8 * 5], x7 = b[8 * 3];
  int32_t x8 = W7 * (x4 + x5) + 4;
  x4 = (x8 + (W1 - W7) * x4) >> 3;
  x5 = (x8 - (W1 + W7) * x5) >> 3;
  x8 = W3 * (x6 + x7) + 4;
  x6 = (x8 - (W3 - W5) * x6) >> 3;
  x7 = (x8 - (W3 + W5) * x7) >> 3;

  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2) + 4;
  x2 = (x1 - (W2 + W6) * x2) >> 3;
  x3 = (x1 + (W2 - W6) * x3) >> 3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;

  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;

  out[0] = (x7 + x1) >> 14;
  out[1] = (x3 + x2) >> 14;
  out[2] = (x0 + x4) >> 14;
  out[3] = (x8 + x6) >> 14;
  out[4] = (x8 - x6) >> 14;
  out[5] = (x0 - x4) >> 14;
  out[6] = (x3 - x2) >> 14;
  out[7] = (x7 - x1) >> 14;
}

template <bool upper_only>
inline void Columns(const int32_t* b, uint8_t* dst, ptrdiff_t stride) {
  for (int c = 0; c < 8; ++c) {
    const int32_t* col = b + c;
    uint8_t* d = dst + c;
    // A column with no AC terms is flat: (dc + 32) >> 6 everywhere.
    if ((col[8] | col[16] | col[24] | (upper_only ? 0 : col[32] | col[40] | col[48] | col[56])) ==
        0) {
      uint8_t v = LevelShift((col[0] + 32) >> 6);
      for (int i = 0; i < 8; ++i) d[i * stride] = v;
      continue;
    }
    int32_t out[8];
    ColumnFull<upper_only>(col, out);
    for (int i = 0; i < 8; ++i) d[i * stride] = LevelShift(out[i]);
  }
}

}  // namespace

void InverseDctScalar(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride) {
  int32_t b[64];
  for (int i = 0; i < 64; ++i) b[i] = coef[i] * quant[i];

  for (int r = 0; r < 8; ++r) {
    int32_t* row = b + 8 * r;
    // A row with no AC terms transforms to its DC term times 8 in every place.
    if ((row[1] | row[2] | row[3] | row[4] | row[5] | row[6] | row[7]) == 0) {
      int32_t v = row[0] << 3;
      for (int i = 0; i < 8; ++i) row[i] = v;
      continue;
    }
    RowFull(row);
  }

  int32_t lower = 0;
  for (int i = 32; i < 64; ++i) lower |= b[i];
  if (lower == 0) {
    Columns<true>(b, dst, stride);
  } else {
    Columns<false>(b, dst, stride);
  }
}

void InverseDctDcOnly(int32_t coef0, int32_t quant0, uint8_t* dst, ptrdiff_t stride) {
  uint8_t v = LevelShift((((coef0 * quant0) << 3) + 32) >> 6);
  for (int r = 0; r < 8; ++r) std::memset(dst + r * stride, v, 8);
}

// ---- Vector kernels ----
//
// The same arithmetic as above on whole lines at once: a lane per row in the row pass and a lane
// per column in the column pass, with a transpose before each. The shortcuts above are not
// plain speed-ups for extreme input (a flat row is dc << 3, which the full pass matches only
// while nothing wraps), so the vector passes compute everything and then pick the flat value
// for the lines the scalar code would have taken it for.

namespace {

using V4 = int32_t __attribute__((vector_size(16)));
using V8 = int32_t __attribute__((vector_size(32)));

// v * c in wrapping 32-bit lanes for a constant 0 <= c < 65536. SSE2 has no 32-bit multiply,
// so four-lane vectors take the two 16-bit halves: lo16(v) * c plus (hi16(v) * c) << 16.
template <int32_t c, class V>
[[gnu::always_inline]] inline V MulC(V v) {
  if constexpr (sizeof(V) == 16) {
    const __m128i k = _mm_set1_epi32(c | c << 16);
    return V(_mm_add_epi32(_mm_mullo_epi16(__m128i(v), k),
                           _mm_slli_epi32(_mm_mulhi_epu16(__m128i(v), k), 16)));
  } else {
    return v * c;
  }
}

// x[k] holds coefficient k of each lane's line; leaves the line's outputs in place.
template <bool kRow, class V>
[[gnu::always_inline]] inline void Pass(V* x) {
  constexpr int32_t r = kRow ? 0 : 4;
  constexpr int sh = kRow ? 0 : 3;
  const V nonzero_ac = x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7];
  const V dc = x[0];
  V x0 = kRow ? (x[0] << 11) + 128 : (x[0] << 8) + 8192;
  V x1 = x[4] << (kRow ? 11 : 8);
  V x2 = x[6], x3 = x[2], x4 = x[1], x5 = x[7], x6 = x[5], x7 = x[3];
  V x8 = MulC<W7>(x4 + x5) + r;
  x4 = (x8 + MulC<(W1 - W7)>(x4)) >> sh;
  x5 = (x8 - MulC<(W1 + W7)>(x5)) >> sh;
  x8 = MulC<W3>(x6 + x7) + r;
  x6 = (x8 - MulC<(W3 - W5)>(x6)) >> sh;
  x7 = (x8 - MulC<(W3 + W5)>(x7)) >> sh;

  x8 = x0 + x1;
  x0 -= x1;
  x1 = MulC<W6>(x3 + x2) + r;
  x2 = (x1 - MulC<(W2 + W6)>(x2)) >> sh;
  x3 = (x1 + MulC<(W2 - W6)>(x3)) >> sh;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;

  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (MulC<181>(x4 + x5) + 128) >> 8;
  x4 = (MulC<181>(x4 - x5) + 128) >> 8;

  constexpr int out = kRow ? 8 : 14;
  const V flat_mask = nonzero_ac == 0;
  const V flat = kRow ? dc << 3 : (dc + 32) >> 6;
  const V o[8] = {(x7 + x1) >> out, (x3 + x2) >> out, (x0 + x4) >> out, (x8 + x6) >> out,
                  (x8 - x6) >> out, (x0 - x4) >> out, (x3 - x2) >> out, (x7 - x1) >> out};
  for (int i = 0; i < 8; ++i) x[i] = (flat & flat_mask) | (o[i] & ~flat_mask);
}

// Dequantises n lanes starting at coef[i] into v (by pointer: wide vectors are not returned
// from functions built without the wider instruction set).
template <class V>
[[gnu::always_inline]] inline void Dequantise(V* v, const int32_t* coef, const int32_t* quant) {
  V c, q;
  std::memcpy(&c, coef, sizeof(c));
  std::memcpy(&q, quant, sizeof(q));
  *v = c * q;
}

[[gnu::always_inline]] inline void Transpose4(V4& a, V4& b, V4& c, V4& d) {
  const __m128i t0 = _mm_unpacklo_epi32(__m128i(a), __m128i(b));
  const __m128i t1 = _mm_unpacklo_epi32(__m128i(c), __m128i(d));
  const __m128i t2 = _mm_unpackhi_epi32(__m128i(a), __m128i(b));
  const __m128i t3 = _mm_unpackhi_epi32(__m128i(c), __m128i(d));
  a = V4(_mm_unpacklo_epi64(t0, t1));
  b = V4(_mm_unpackhi_epi64(t0, t1));
  c = V4(_mm_unpacklo_epi64(t2, t3));
  d = V4(_mm_unpackhi_epi64(t2, t3));
}

__attribute__((target("avx2"), always_inline)) inline void Transpose8(V8* x) {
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

void InverseDctSse2(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride) {
  V4 left[8], right[8];  // columns 0-3 and 4-7 of each row
  for (int i = 0; i < 8; ++i) {
    Dequantise(&left[i], coef + 8 * i, quant + 8 * i);
    Dequantise(&right[i], coef + 8 * i + 4, quant + 8 * i + 4);
  }
  for (int g = 0; g < 8; g += 4) {
    V4 x[8] = {left[g],  left[g + 1],  left[g + 2],  left[g + 3],
               right[g], right[g + 1], right[g + 2], right[g + 3]};
    Transpose4(x[0], x[1], x[2], x[3]);
    Transpose4(x[4], x[5], x[6], x[7]);
    Pass<true>(x);
    Transpose4(x[0], x[1], x[2], x[3]);
    Transpose4(x[4], x[5], x[6], x[7]);
    for (int i = 0; i < 4; ++i) left[g + i] = x[i], right[g + i] = x[4 + i];
  }
  Pass<false>(left);
  Pass<false>(right);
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

__attribute__((target("avx2"))) void InverseDctAvx2(const int32_t* coef, const int32_t* quant,
                                                    uint8_t* dst, ptrdiff_t stride) {
  V8 x[8];
  for (int i = 0; i < 8; ++i) Dequantise(&x[i], coef + 8 * i, quant + 8 * i);
  Transpose8(x);
  Pass<true>(x);
  Transpose8(x);
  Pass<false>(x);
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

bool HaveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

void InverseDct(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride) {
  using Kernel = void (*)(const int32_t*, const int32_t*, uint8_t*, ptrdiff_t);
  static const Kernel kernel = HaveAvx2() ? InverseDctAvx2 : InverseDctSse2;
  kernel(coef, quant, dst, stride);
}

}  // namespace tp::jpeg
