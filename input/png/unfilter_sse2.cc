// Unfiltering with SSE2, part of every x86-64 processor.
#include <emmintrin.h>

#include <cstring>

#include "input/png/unfilter.h"

namespace tp::png {
namespace {

// Each pixel of Sub, Average and Paeth depends on the one to
// its left, so the vector holds one pixel (its B bytes in the low lanes) and the chain runs a
// pixel per step instead of a byte per step; Up has no chain and takes 16 bytes at a time.
// Lanes past the pixel carry bytes of the next one; they are computed but never stored.
template <int B>
struct Pixel {
  static_assert(B == 3 || B == 4 || B == 6 || B == 8);
  // Bytes a wide load reads from the pixel's start.
  static constexpr size_t kWide = B <= 4 ? 4 : 8;

  static __m128i LoadWide(const uint8_t* p) {
    if constexpr (kWide == 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return _mm_cvtsi32_si128(int(v));
    } else {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
  }
  // For the last pixels of a row, where a wide load would run past its end.
  static __m128i LoadExact(const uint8_t* p) {
    uint8_t t[8] = {};
    std::memcpy(t, p, B);
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t));
  }
  // Odd sizes go out as two stores from a general register, not through a spill.
  static void Store(uint8_t* p, __m128i v) {
    if constexpr (B == 3) {
      const uint32_t w = uint32_t(_mm_cvtsi128_si32(v));
      const uint16_t lo = uint16_t(w);
      std::memcpy(p, &lo, 2);
      p[2] = uint8_t(w >> 16);
    } else if constexpr (B == 4) {
      const uint32_t w = uint32_t(_mm_cvtsi128_si32(v));
      std::memcpy(p, &w, 4);
    } else if constexpr (B == 6) {
      const uint64_t w = uint64_t(_mm_cvtsi128_si64(v));
      const uint32_t lo = uint32_t(w);
      const uint16_t hi = uint16_t(w >> 32);
      std::memcpy(p, &lo, 4);
      std::memcpy(p + 4, &hi, 2);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
  }
};

// Runs step(x, b) -> decoded pixel over the row, x being the filtered pixel and b the one
// above; the step keeps its own left-hand state.
template <int B, class Step>
inline void EachPixel(uint8_t* row, const uint8_t* prev, size_t n, Step step) {
  using P = Pixel<B>;
  size_t i = 0;
  for (; i + P::kWide <= n; i += B) {
    P::Store(row + i, step(P::LoadWide(row + i), P::LoadWide(prev + i)));
  }
  for (; i < n; i += B) P::Store(row + i, step(P::LoadExact(row + i), P::LoadExact(prev + i)));
}

void UnfilterUpSse2(uint8_t* row, const uint8_t* prev, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
  }
  for (; i < n; ++i) row[i] = uint8_t(row[i] + prev[i]);
}

template <int B>
void UnfilterSubSse2(uint8_t* row, size_t n) {
  __m128i a = _mm_setzero_si128();
  EachPixel<B>(row, row, n, [&](__m128i x, __m128i) { return a = _mm_add_epi8(x, a); });
}

// Kept as complements: ~floor((a + b) / 2) is the rounding-up average of ~a and ~b, so the
// chain from one pixel to the next is one average and one subtraction.
template <int B>
void UnfilterAverageSse2(uint8_t* row, const uint8_t* prev, size_t n) {
  const __m128i ones = _mm_set1_epi8(-1);
  __m128i not_a = ones;
  EachPixel<B>(row, prev, n, [&](__m128i x, __m128i b) {
    // x + floor((a + b) / 2) = ~(~floor((a + b) / 2) - x).
    not_a = _mm_sub_epi8(_mm_avg_epu8(not_a, _mm_xor_si128(b, ones)), x);
    return _mm_xor_si128(not_a, ones);
  });
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// In 16-bit lanes, where a + b - 2c and its distances fit. The three possible results x + a,
// x + b and x + c are formed up front and the comparisons only choose among them, which keeps
// the chain from one pixel to the next short.
template <int B>
void UnfilterPaethSse2(uint8_t* row, const uint8_t* prev, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xff);
  __m128i a = zero, c = zero;
  EachPixel<B>(row, prev, n, [&](__m128i x8, __m128i b8) {
    const __m128i x = _mm_unpacklo_epi8(x8, zero);
    const __m128i b = _mm_unpacklo_epi8(b8, zero);
    const __m128i bc = _mm_sub_epi16(b, c), cb = _mm_sub_epi16(c, b);
    const __m128i pa = _mm_max_epi16(bc, cb);
    const __m128i xb = _mm_and_si128(_mm_add_epi16(x, b), low);
    const __m128i xc = _mm_and_si128(_mm_add_epi16(x, c), low);
    const __m128i xa = _mm_and_si128(_mm_add_epi16(x, a), low);
    const __m128i ac = _mm_sub_epi16(a, c), ca = _mm_sub_epi16(c, a);
    const __m128i pb = _mm_max_epi16(ac, ca);
    const __m128i pc = _mm_max_epi16(_mm_add_epi16(bc, ac), _mm_add_epi16(cb, ca));
    // a when pa is the smallest, else b when pb <= pc, else c.
    const __m128i x_nearest = Select(_mm_cmpgt_epi16(pb, pc), xc, xb);
    a = Select(_mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)), x_nearest, xa);
    c = b;
    return _mm_packus_epi16(a, a);
  });
}

template <int B>
void UnfilterPixels(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n) {
  switch (RowFilter(filter)) {
    case RowFilter::kSub:
      // At three bytes a pixel the byte loop is as fast as the stores of three-byte pieces.
      if constexpr (B == 3) return UnfilterScalar(filter, row, prev, n, B);
      return UnfilterSubSse2<B>(row, n);
    case RowFilter::kUp:
      return UnfilterUpSse2(row, prev, n);
    case RowFilter::kAverage:
      return UnfilterAverageSse2<B>(row, prev, n);
    case RowFilter::kPaeth:
      return UnfilterPaethSse2<B>(row, prev, n);
    case RowFilter::kNone:
      return;
  }
}
}  // namespace

void UnfilterSse2(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, int bpp) {
  // The pixel-at-a-time paths need whole pixels; rows always hold them at these distances.
  if (n % size_t(bpp) == 0) {
    switch (bpp) {
      case 3:
        return UnfilterPixels<3>(filter, row, prev, n);
      case 4:
        return UnfilterPixels<4>(filter, row, prev, n);
      case 6:
        return UnfilterPixels<6>(filter, row, prev, n);
      case 8:
        return UnfilterPixels<8>(filter, row, prev, n);
      default:
        if (RowFilter(filter) == RowFilter::kUp) return UnfilterUpSse2(row, prev, n);
        break;
    }
  }
  UnfilterScalar(filter, row, prev, n, bpp);
}

}  // namespace tp::png
