// The SSE2 row kernels (x86-64 only): groups of pixels at a time in 128-bit registers, with the
// integer formulas exactly as the scalar forms compute them; partial groups go to the scalar
// forms.

#include <emmintrin.h>

#include <cstring>

#include "imagemodel/rows.h"

namespace tp {
namespace {

const RowKernels& Scalar() {
  static const RowKernels kernels = RowKernelsScalar();
  return kernels;
}

inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Eight pixels' bytes R, G, B, 255 from 16-bit lanes of each channel, saturated to 0..255.
inline void StoreRGBA(uint8_t* out, __m128i r16, __m128i g16, __m128i b16) {
  const __m128i rg = _mm_packus_epi16(r16, g16);                  // R x8, G x8
  const __m128i ba = _mm_packus_epi16(b16, _mm_set1_epi16(255));  // B x8, 255 x8
  const __m128i rg8 = _mm_unpacklo_epi8(rg, _mm_srli_si128(rg, 8));
  const __m128i ba8 = _mm_unpacklo_epi8(ba, _mm_srli_si128(ba, 8));
  Store16(out, _mm_unpacklo_epi16(rg8, ba8));
  Store16(out + 16, _mm_unpackhi_epi16(rg8, ba8));
}

void Gray8Row(const uint8_t* p, int64_t n, uint8_t* out) {
  int64_t i = 0;
  const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
  for (; i + 16 <= n; i += 16, out += 64) {
    const __m128i g = Load16(p + i);
    const __m128i gg[2] = {_mm_unpacklo_epi8(g, g), _mm_unpackhi_epi8(g, g)};
    const __m128i ga[2] = {_mm_unpacklo_epi8(g, opaque), _mm_unpackhi_epi8(g, opaque)};
    for (int h = 0; h < 2; ++h) {
      Store16(out + 32 * h, _mm_unpacklo_epi16(gg[h], ga[h]));
      Store16(out + 32 * h + 16, _mm_unpackhi_epi16(gg[h], ga[h]));
    }
  }
  Scalar().gray8(p + i, n - i, out);
}

// Groups of four opaque pixels are copied as they are; any other group goes to the scalar form.
void Premul8Row(const uint8_t* p, int64_t n, uint8_t* out) {
  int64_t i = 0;
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (; i + 4 <= n; i += 4, p += 16, out += 16) {
    const __m128i v = Load16(p);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) == 0xFFFF) {
      Store16(out, v);
    } else {
      Scalar().premul8(p, 4, out);
    }
  }
  Scalar().premul8(p, n - i, out);
}

// ((255 - C) * (255 - K) * 33025) >> 23 per channel, as 16-bit lanes: the product fits 16
// bits unsigned, and its high half times 33025 shifted by 7 more is the whole shift.
void CmykRow(const uint8_t* p, int64_t n, uint8_t flip, uint8_t* out) {
  int64_t i = 0;
  const __m128i zero = _mm_setzero_si128(), flips = _mm_set1_epi8(static_cast<char>(flip));
  const __m128i magic = _mm_set1_epi16(static_cast<int16_t>(33025));
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (; i + 4 <= n; i += 4, p += 16, out += 16) {
    const __m128i inv = _mm_xor_si128(Load16(p), flips);
    __m128i half[2] = {_mm_unpacklo_epi8(inv, zero), _mm_unpackhi_epi8(inv, zero)};
    for (__m128i& h : half) {
      const __m128i k = _mm_shufflehi_epi16(_mm_shufflelo_epi16(h, 0xFF), 0xFF);
      h = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(h, k), magic), 7);
    }
    Store16(out, _mm_or_si128(_mm_packus_epi16(half[0], half[1]), alpha));
  }
  Scalar().cmyk(p, n - i, flip, out);
}

// The Y'CbCr reading in 32-bit lanes: r' = yy + 91881 cr, g' = yy - 22554 cb - 46802 cr,
// b' = yy + 116130 cb, with yy = y * 0x10101. The chroma parts are computed once per chroma
// sample, each product split so that its factor fits a signed 16-bit multiply-add:
// 91881 = 65536 + 26345, -46802 = -65536 + 18734 and 116130 = 131072 - 14942. All sums stay
// exact in 32 bits.
struct ChromaTerms {
  __m128i r, g, b;  // four lanes each
};

// Lanes 0..3 (or 4..7, kHigh) of cb and cr hold four samples, minus 128, in 16 bits.
template <bool kHigh = false>
inline ChromaTerms Chroma4(__m128i cb, __m128i cr) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i kr = _mm_set1_epi32(26345 << 16);                        // (cb, cr) . (0, 26345)
  const __m128i kg = _mm_set1_epi32((18734 << 16) | (-22554 & 0xFFFF));  // . (-22554, 18734)
  const __m128i kb = _mm_set1_epi32(-14942 & 0xFFFF);                    // . (-14942, 0)
  auto unpack = [](__m128i a, __m128i b) {
    if constexpr (kHigh) return _mm_unpackhi_epi16(a, b);
    return _mm_unpacklo_epi16(a, b);
  };
  const __m128i pair = unpack(cb, cr);
  const __m128i cr16 = unpack(zero, cr), cb16 = unpack(zero, cb);
  return {_mm_add_epi32(cr16, _mm_madd_epi16(pair, kr)),
          _mm_sub_epi32(_mm_madd_epi16(pair, kg), cr16),
          _mm_add_epi32(_mm_add_epi32(cb16, cb16), _mm_madd_epi16(pair, kb))};
}

// Eight 8-bit chroma samples widened to 16 bits, minus 128.
inline __m128i Centred(__m128i c8) {
  return _mm_sub_epi16(_mm_unpacklo_epi8(c8, _mm_setzero_si128()), _mm_set1_epi16(128));
}

// Eight pixels from their luma bytes and the chroma parts of pixels 0..3 and 4..7, as 16-bit
// lanes of v >> 16 per channel, saturated to -32768..32767: within 0..255 that is the
// reading's high byte; negative sums give less than 0, sums of 2^24 or more over 255.
inline void YCbCrLanes(__m128i y8, const ChromaTerms& lo, const ChromaTerms& hi, __m128i* rgb) {
  const __m128i y16 = _mm_unpacklo_epi8(y8, _mm_setzero_si128());
  const __m128i y257 = _mm_or_si128(y16, _mm_slli_epi16(y16, 8));
  const __m128i yy[2] = {_mm_unpacklo_epi16(y257, y16), _mm_unpackhi_epi16(y257, y16)};
  const ChromaTerms* t[2] = {&lo, &hi};
  auto channel = [&](__m128i ChromaTerms::*c) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(yy[0], t[0]->*c), 16),
                           _mm_srai_epi32(_mm_add_epi32(yy[1], t[1]->*c), 16));
  };
  rgb[0] = channel(&ChromaTerms::r);
  rgb[1] = channel(&ChromaTerms::g);
  rgb[2] = channel(&ChromaTerms::b);
}

// The chroma parts of eight pixels that start a block of hs pixels per sample, as those of
// pixels 0..3 and 4..7.
template <int hs>
inline void LoadChroma8(const uint8_t* cbp, const uint8_t* crp, ChromaTerms* lo, ChromaTerms* hi) {
  if constexpr (hs == 1) {
    const __m128i cb = Centred(Load8(cbp)), cr = Centred(Load8(crp));
    *lo = Chroma4(cb, cr);
    *hi = Chroma4<true>(cb, cr);
  } else if constexpr (hs == 2) {
    int32_t b, r;
    std::memcpy(&b, cbp, 4);
    std::memcpy(&r, crp, 4);
    const ChromaTerms t = Chroma4(Centred(_mm_cvtsi32_si128(b)), Centred(_mm_cvtsi32_si128(r)));
    *lo = {_mm_unpacklo_epi32(t.r, t.r), _mm_unpacklo_epi32(t.g, t.g),
           _mm_unpacklo_epi32(t.b, t.b)};
    *hi = {_mm_unpackhi_epi32(t.r, t.r), _mm_unpackhi_epi32(t.g, t.g),
           _mm_unpackhi_epi32(t.b, t.b)};
  } else {
    static_assert(hs == 4);
    uint16_t b, r;
    std::memcpy(&b, cbp, 2);
    std::memcpy(&r, crp, 2);
    const ChromaTerms t = Chroma4(Centred(_mm_cvtsi32_si128(b)), Centred(_mm_cvtsi32_si128(r)));
    *lo = {_mm_shuffle_epi32(t.r, 0x00), _mm_shuffle_epi32(t.g, 0x00),
           _mm_shuffle_epi32(t.b, 0x00)};
    *hi = {_mm_shuffle_epi32(t.r, 0x55), _mm_shuffle_epi32(t.g, 0x55),
           _mm_shuffle_epi32(t.b, 0x55)};
  }
}

template <int hs>
void YCbCrPixels(const uint8_t* yp, const uint8_t* cbp, const uint8_t* crp, uint8_t* out) {
  ChromaTerms lo, hi;
  LoadChroma8<hs>(cbp, crp, &lo, &hi);
  __m128i rgb[3];
  YCbCrLanes(Load8(yp), lo, hi, rgb);
  StoreRGBA(out, rgb[0], rgb[1], rgb[2]);
}

// Eight samples of a subsampled plane for eight pixels that start a block, hs pixels a sample.
template <int hs>
inline __m128i LoadBlocks8(const uint8_t* c) {
  if constexpr (hs == 1) {
    return Load8(c);
  } else if constexpr (hs == 2) {
    int32_t v;
    std::memcpy(&v, c, 4);
    const __m128i x = _mm_cvtsi32_si128(v);
    return _mm_unpacklo_epi8(x, x);
  } else {
    static_assert(hs == 4);
    uint16_t v;
    std::memcpy(&v, c, 2);
    const __m128i x = _mm_cvtsi32_si128(v);
    const __m128i d = _mm_unpacklo_epi8(x, x);
    return _mm_unpacklo_epi16(d, d);
  }
}

template <int hs>
void RgbPixels(const uint8_t* rp, const uint8_t* gp, const uint8_t* bp, uint8_t* out) {
  const __m128i rg = _mm_unpacklo_epi8(Load8(rp), LoadBlocks8<hs>(gp));
  const __m128i ba = _mm_unpacklo_epi8(LoadBlocks8<hs>(bp), _mm_set1_epi8(static_cast<char>(0xFF)));
  Store16(out, _mm_unpacklo_epi16(rg, ba));
  Store16(out + 16, _mm_unpackhi_epi16(rg, ba));
}

// Eight pixels of Y', Cb, Cr, 255 - K: the Y'CbCr reading's 8-bit channels c give C, M, Y, so
// each output channel is ((255 - c) * (255 - K) * 33025) >> 23 as in CmykRow.
void YcckRow(const uint8_t* p, int64_t n, uint8_t* out) {
  int64_t i = 0;
  const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255);
  const __m128i magic = _mm_set1_epi16(static_cast<int16_t>(33025));
  for (; i + 8 <= n; i += 8, p += 32, out += 32) {
    // Eight pixels of four bytes each into eight bytes per channel.
    const __m128i a = Load16(p), b = Load16(p + 16);
    const __m128i t0 = _mm_unpacklo_epi8(a, b), t1 = _mm_unpackhi_epi8(a, b);
    const __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
    const __m128i ycb = _mm_unpacklo_epi8(u0, u1), crk = _mm_unpackhi_epi8(u0, u1);
    const __m128i cb = Centred(_mm_srli_si128(ycb, 8)), cr = Centred(crk);
    __m128i rgb[3];
    YCbCrLanes(ycb, Chroma4(cb, cr), Chroma4<true>(cb, cr), rgb);
    const __m128i k = _mm_unpackhi_epi8(crk, zero);
    for (__m128i& c : rgb) {
      const __m128i c8 = _mm_min_epi16(_mm_max_epi16(c, zero), c255);
      c = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(_mm_sub_epi16(c255, c8), k), magic), 7);
    }
    StoreRGBA(out, rgb[0], rgb[1], rgb[2]);
  }
  Scalar().ycck(p, n - i, out);
}

// Vector groups start where x >= 0 and x is a multiple of hs, so that eight pixels take
// consecutive samples; the pixels before the first group and after the last go to `edges`.
template <int hs, void (*Pixels8)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*)>
void PlanarRow(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t x0, int64_t x1,
               int64_t cbase, uint8_t* out, RowKernels::Planar edges) {
  int64_t x = x0 < 0 ? 0 : (x0 + hs - 1) / hs * hs;
  if (x > x1) x = x1;
  edges(a, b, c, x0, x, cbase, out);
  a += x - x0, out += 4 * (x - x0);
  // From here x >= 0 is a multiple of hs, so each group's samples follow the last group's.
#pragma GCC unroll 2  // halves the loop's own instructions per pixel
  for (int64_t ci = x / hs - cbase; x + 8 <= x1; x += 8, a += 8, ci += 8 / hs, out += 32) {
    Pixels8(a, b + ci, c + ci, out);
  }
  edges(a, b, c, x, x1, cbase, out);
}

template <int hs>
void YCbCrRow(const uint8_t* yp, const uint8_t* cbp, const uint8_t* crp, int64_t x0, int64_t x1,
              int64_t cbase, uint8_t* out) {
  PlanarRow<hs, YCbCrPixels<hs>>(yp, cbp, crp, x0, x1, cbase, out, Scalar().ycbcr[ChromaIndex(hs)]);
}

template <int hs>
void RgbRow(const uint8_t* rp, const uint8_t* gp, const uint8_t* bp, int64_t x0, int64_t x1,
            int64_t cbase, uint8_t* out) {
  PlanarRow<hs, RgbPixels<hs>>(rp, gp, bp, x0, x1, cbase, out, Scalar().rgb[ChromaIndex(hs)]);
}

}  // namespace

RowKernels RowKernelsSse2() {
  RowKernels k = RowKernelsScalar();
  k.gray8 = Gray8Row;
  k.premul8 = Premul8Row;
  k.cmyk = CmykRow;
  k.ycck = YcckRow;
  k.ycbcr[0] = YCbCrRow<1>, k.ycbcr[1] = YCbCrRow<2>, k.ycbcr[2] = YCbCrRow<4>;
  k.rgb[0] = RgbRow<1>, k.rgb[1] = RgbRow<2>, k.rgb[2] = RgbRow<4>;
  return k;
}

}  // namespace tp
