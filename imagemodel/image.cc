#include "imagemodel/image.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/endian.h"

namespace tp {
namespace {

template <class C>
C Load(const uint8_t* p) {
  if constexpr (std::is_same_v<C, PremulRGBA8> || std::is_same_v<C, StraightRGBA8>) {
    return {p[0], p[1], p[2], p[3]};
  } else if constexpr (std::is_same_v<C, PremulRGBA16> || std::is_same_v<C, StraightRGBA16>) {
    return {LoadBe16(p), LoadBe16(p + 2), LoadBe16(p + 4), LoadBe16(p + 6)};
  } else if constexpr (std::is_same_v<C, Gray8>) {
    return {p[0]};
  } else if constexpr (std::is_same_v<C, Gray16>) {
    return {LoadBe16(p)};
  } else {
    static_assert(std::is_same_v<C, CMYK8>);
    return {p[0], p[1], p[2], p[3]};
  }
}

template <class C>
void Store(uint8_t* p, const C& c) {
  if constexpr (std::is_same_v<C, PremulRGBA8> || std::is_same_v<C, StraightRGBA8>) {
    p[0] = c.R, p[1] = c.G, p[2] = c.B, p[3] = c.A;
  } else if constexpr (std::is_same_v<C, PremulRGBA16> || std::is_same_v<C, StraightRGBA16>) {
    StoreBe16(p, c.R), StoreBe16(p + 2, c.G), StoreBe16(p + 4, c.B), StoreBe16(p + 6, c.A);
  } else if constexpr (std::is_same_v<C, Gray8>) {
    p[0] = c.Y;
  } else if constexpr (std::is_same_v<C, Gray16>) {
    StoreBe16(p, c.Y);
  } else {
    static_assert(std::is_same_v<C, CMYK8>);
    p[0] = c.C, p[1] = c.M, p[2] = c.Y, p[3] = c.K;
  }
}

inline void Put(uint8_t* out, StraightRGBA8 c) {
  out[0] = c.R, out[1] = c.G, out[2] = c.B, out[3] = c.A;
}

// Allocates rows x stride bytes where stride = width x bytes per pixel; false on overflow or
// when the memory cannot be had.
bool AllocatePlane(PixelBuffer& buf, int64_t width, int64_t height, int64_t bytes_per_pixel,
                   int64_t* stride) {
  int64_t total = 0;
  if (!CheckedMul(width, bytes_per_pixel, stride) || !CheckedMul(*stride, height, &total)) {
    return false;
  }
  if (static_cast<uint64_t>(total) > SIZE_MAX) return false;
  return buf.Allocate(static_cast<size_t>(total));
}

int64_t NonNegative(int64_t v) { return v < 0 ? 0 : v; }

// ---- Row kernels ----
// Each gives the bytes of the per-pixel definition, groups of pixels at a time in SSE2 registers,
// with the integer formulas exactly as the colour readings compute them.

// Four 32-bit pixels per lane group: bytes R, G, B and 255 from 8 values of each channel.
inline void StoreRGBA(uint8_t* out, __m128i r16, __m128i g16, __m128i b16) {
  const __m128i rg = _mm_packus_epi16(r16, g16);                  // R x8, G x8
  const __m128i ba = _mm_packus_epi16(b16, _mm_set1_epi16(255));  // B x8, 255 x8
  const __m128i rg8 = _mm_unpacklo_epi8(rg, _mm_srli_si128(rg, 8));
  const __m128i ba8 = _mm_unpacklo_epi8(ba, _mm_srli_si128(ba, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg8, ba8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg8, ba8));
}

inline void GrayRow(const uint8_t* p, int64_t n, uint8_t* out) {
  int64_t i = 0;
  const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
  for (; i + 16 <= n; i += 16, out += 64) {
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i gg[2] = {_mm_unpacklo_epi8(g, g), _mm_unpackhi_epi8(g, g)};
    const __m128i ga[2] = {_mm_unpacklo_epi8(g, opaque), _mm_unpackhi_epi8(g, opaque)};
    for (int h = 0; h < 2; ++h) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * h), _mm_unpacklo_epi16(gg[h], ga[h]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * h + 16),
                       _mm_unpackhi_epi16(gg[h], ga[h]));
    }
  }
  for (; i < n; ++i, out += 4) {
    out[0] = out[1] = out[2] = p[i];
    out[3] = 255;
  }
}

inline void PremulPixel(const uint8_t* p, uint8_t* out) {
  const uint32_t a = p[3];
  if (a == 255) {
    out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255;
  } else {
    Put(out, StraightFromPremultiplied(p[0] * 257u, p[1] * 257u, p[2] * 257u, a * 257u));
  }
}

// Groups of four opaque pixels are copied as they are; any other group goes pixel by pixel.
inline void PremulRow(const uint8_t* p, int64_t n, uint8_t* out) {
  int64_t i = 0;
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (; i + 4 <= n; i += 4, p += 16, out += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
      continue;
    }
    for (int j = 0; j < 4; ++j) PremulPixel(p + 4 * j, out + 4 * j);
  }
  for (; i < n; ++i, p += 4, out += 4) PremulPixel(p, out);
}

// Each channel is (255 - c) * (255 - k) * 257 / 65280 rounded down (the 16-bit reading
// (0xffff - c * 257) * (0xffff - k * 257) / 0xffff, then its high byte); for products up to
// 255 * 255 that is (p * 33025) >> 23, whose low 16 bits never matter.
inline void CmykRow(const uint8_t* p, int64_t n, uint8_t* out) {
  int64_t i = 0;
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i magic = _mm_set1_epi16(static_cast<int16_t>(33025));
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (; i + 4 <= n; i += 4, p += 16, out += 16) {
    const __m128i inv = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ones);
    __m128i half[2] = {_mm_unpacklo_epi8(inv, zero), _mm_unpackhi_epi8(inv, zero)};
    for (__m128i& h : half) {
      const __m128i k = _mm_shufflehi_epi16(_mm_shufflelo_epi16(h, 0xFF), 0xFF);
      h = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(h, k), magic), 7);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_packus_epi16(half[0], half[1]), alpha));
  }
  for (; i < n; ++i, p += 4, out += 4) {
    RGBA64 c = CMYK8{p[0], p[1], p[2], p[3]}.Premultiplied();
    Put(out, StraightFromPremultiplied(c.r, c.g, c.b, c.a));
  }
}

inline void YCbCrPixel(uint8_t y, uint8_t cb8, uint8_t cr8, uint8_t* out) {
  const int32_t yy = int32_t(y) * 0x10101;
  const int32_t cb = int32_t(cb8) - 128;
  const int32_t cr = int32_t(cr8) - 128;
  out[0] = uint8_t(YCbCrChannel16(yy + 91881 * cr) >> 8);
  out[1] = uint8_t(YCbCrChannel16(yy - 22554 * cb - 46802 * cr) >> 8);
  out[2] = uint8_t(YCbCrChannel16(yy + 116130 * cb) >> 8);
  out[3] = 255;
}

// Eight chroma samples for eight pixels that start a chroma block, hs pixels per sample.
template <int hs>
inline __m128i LoadChroma8(const uint8_t* c) {
  if constexpr (hs == 1) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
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

// Eight pixels of the Y'CbCr reading. With yy = y * 0x10101 (bytes y, y, y, 0) every product is
// split so that each factor fits a signed 16-bit multiply-add: 91881 = 65536 + 26345,
// -46802 = -65536 + 18734 and 116130 = 131072 - 14942. All sums stay exact in 32 bits.
inline void YCbCr8Pixels(__m128i y8, __m128i cb8, __m128i cr8, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
  const __m128i y16 = _mm_unpacklo_epi8(y8, zero);
  const __m128i y257 = _mm_or_si128(y16, _mm_slli_epi16(y16, 8));
  const __m128i cb = _mm_sub_epi16(_mm_unpacklo_epi8(cb8, zero), c128);
  const __m128i cr = _mm_sub_epi16(_mm_unpacklo_epi8(cr8, zero), c128);
  const __m128i kr = _mm_set1_epi32(26345 << 16);                        // (cb, cr) . (0, 26345)
  const __m128i kg = _mm_set1_epi32((18734 << 16) | (-22554 & 0xFFFF));  // . (-22554, 18734)
  const __m128i kb = _mm_set1_epi32(-14942 & 0xFFFF);                    // . (-14942, 0)
  __m128i ch[3][2];
  for (int h = 0; h < 2; ++h) {
    const __m128i yy = h ? _mm_unpackhi_epi16(y257, y16) : _mm_unpacklo_epi16(y257, y16);
    const __m128i pair = h ? _mm_unpackhi_epi16(cb, cr) : _mm_unpacklo_epi16(cb, cr);
    const __m128i cr16 = h ? _mm_unpackhi_epi16(zero, cr) : _mm_unpacklo_epi16(zero, cr);
    const __m128i cb16 = h ? _mm_unpackhi_epi16(zero, cb) : _mm_unpacklo_epi16(zero, cb);
    const __m128i r = _mm_add_epi32(_mm_add_epi32(yy, cr16), _mm_madd_epi16(pair, kr));
    const __m128i g = _mm_add_epi32(_mm_sub_epi32(yy, cr16), _mm_madd_epi16(pair, kg));
    const __m128i b =
        _mm_add_epi32(_mm_add_epi32(yy, _mm_add_epi32(cb16, cb16)), _mm_madd_epi16(pair, kb));
    // v >> 16 saturated to 0..255 is the reading's high byte: negative sums give 0, sums of
    // 2^24 or more give 255.
    ch[0][h] = _mm_srai_epi32(r, 16);
    ch[1][h] = _mm_srai_epi32(g, 16);
    ch[2][h] = _mm_srai_epi32(b, 16);
  }
  StoreRGBA(out, _mm_packs_epi32(ch[0][0], ch[0][1]), _mm_packs_epi32(ch[1][0], ch[1][1]),
            _mm_packs_epi32(ch[2][0], ch[2][1]));
}

// Pixels x0 .. x1 - 1 of a row whose chroma sample for pixel x is c[x / hs - cbase], with C++'s
// division toward zero (so a block may straddle x = 0). Vector groups start where x >= 0 and x
// is a multiple of hs, so that eight pixels take consecutive samples.
template <int hs>
void YCbCrRow(const uint8_t* yp, const uint8_t* cbp, const uint8_t* crp, int64_t x0, int64_t x1,
              int64_t cbase, uint8_t* out) {
  int64_t x = x0;
  for (; x < x1 && (x < 0 || x % hs != 0); ++x, ++yp, out += 4) {
    YCbCrPixel(*yp, cbp[x / hs - cbase], crp[x / hs - cbase], out);
  }
  for (; x + 8 <= x1; x += 8, yp += 8, out += 32) {
    const int64_t ci = x / hs - cbase;
    YCbCr8Pixels(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yp)), LoadChroma8<hs>(cbp + ci),
                 LoadChroma8<hs>(crp + ci), out);
  }
  for (; x < x1; ++x, ++yp, out += 4) {
    YCbCrPixel(*yp, cbp[x / hs - cbase], crp[x / hs - cbase], out);
  }
}

}  // namespace

void ReferenceRowToStraightRGBA8(const Image& im, int64_t y, uint8_t* out) {
  Rectangle b = im.Bounds();
  for (int64_t x = b.Min.X; x < b.Max.X; ++x, out += 4) Put(out, ToStraightRGBA8(im.At(x, y)));
}

void Image::RowToStraightRGBA8(int64_t y, uint8_t* out) const {
  ReferenceRowToStraightRGBA8(*this, y, out);
}

// ---- Interleaved kinds ----

template <class C>
std::unique_ptr<InterleavedImage<C>> InterleavedImage<C>::Make(const Rectangle& bounds,
                                                               int64_t alloc_width,
                                                               int64_t alloc_height) {
  std::unique_ptr<InterleavedImage> im(new (std::nothrow) InterleavedImage());
  if (!im) return nullptr;
  im->rect_ = bounds;
  int64_t w = std::max(NonNegative(bounds.Width()), alloc_width);
  int64_t h = std::max(NonNegative(bounds.Height()), alloc_height);
  if (!AllocatePlane(im->pix_, w, h, kBytesPerPixel, &im->stride_)) return nullptr;
  return im;
}

template <class C>
Color InterleavedImage<C>::At(int64_t x, int64_t y) const {
  if (!rect_.Contains(x, y)) return C{};
  return Load<C>(Row(y) + (x - rect_.Min.X) * kBytesPerPixel);
}

template <class C>
void InterleavedImage<C>::Set(int64_t x, int64_t y, const C& c) {
  if (!rect_.Contains(x, y)) return;
  Store<C>(Row(y) + (x - rect_.Min.X) * kBytesPerPixel, c);
}

template <class C>
std::optional<bool> InterleavedImage<C>::Opaque() const {
  if constexpr (std::is_same_v<C, Gray8> || std::is_same_v<C, Gray16> || std::is_same_v<C, CMYK8>) {
    return true;
  } else {
    constexpr int kAlpha = kBytesPerPixel == 4 ? 3 : 6;
    for (int64_t y = rect_.Min.Y; y < rect_.Max.Y; ++y) {
      const uint8_t* p = Row(y);
      for (int64_t x = 0; x < rect_.Width(); ++x, p += kBytesPerPixel) {
        if (p[kAlpha] != 0xff) return false;
        if constexpr (kBytesPerPixel == 8) {
          if (p[kAlpha + 1] != 0xff) return false;
        }
      }
    }
    return true;
  }
}

template <class C>
void InterleavedImage<C>::RowToStraightRGBA8(int64_t y, uint8_t* out) const {
  const uint8_t* p = Row(y);
  const int64_t n = NonNegative(rect_.Width());
  if constexpr (std::is_same_v<C, StraightRGBA8>) {
    std::memcpy(out, p, size_t(n) * 4);
  } else if constexpr (std::is_same_v<C, PremulRGBA8>) {
    PremulRow(p, n, out);
  } else if constexpr (std::is_same_v<C, Gray8>) {
    GrayRow(p, n, out);
  } else if constexpr (std::is_same_v<C, CMYK8>) {
    CmykRow(p, n, out);
  } else if constexpr (std::is_same_v<C, Gray16>) {
    for (int64_t i = 0; i < n; ++i, out += 4) {
      out[0] = out[1] = out[2] = p[2 * i];
      out[3] = 255;
    }
  } else {
    for (int64_t i = 0; i < n; ++i, p += kBytesPerPixel, out += 4) {
      RGBA64 c = Load<C>(p).Premultiplied();
      Put(out, StraightFromPremultiplied(c.r, c.g, c.b, c.a));
    }
  }
}

template class InterleavedImage<PremulRGBA8>;
template class InterleavedImage<PremulRGBA16>;
template class InterleavedImage<StraightRGBA8>;
template class InterleavedImage<StraightRGBA16>;
template class InterleavedImage<Gray8>;
template class InterleavedImage<Gray16>;
template class InterleavedImage<CMYK8>;

// ---- Paletted ----

std::unique_ptr<PalettedImage> PalettedImage::Make(const Rectangle& bounds, int64_t alloc_width,
                                                   int64_t alloc_height) {
  std::unique_ptr<PalettedImage> im(new (std::nothrow) PalettedImage());
  if (!im) return nullptr;
  im->rect_ = bounds;
  int64_t w = std::max(NonNegative(bounds.Width()), alloc_width);
  int64_t h = std::max(NonNegative(bounds.Height()), alloc_height);
  if (!AllocatePlane(im->pix_, w, h, 1, &im->stride_)) return nullptr;
  return im;
}

Color PalettedImage::At(int64_t x, int64_t y) const {
  // An index beyond the palette never comes from the readers; it reads as transparent.
  if (palette.colors.empty()) return StraightRGBA8{};
  if (!rect_.Contains(x, y)) return palette.colors[0];
  uint8_t i = Row(y)[x - rect_.Min.X];
  return i < palette.colors.size() ? palette.colors[i] : Color{StraightRGBA8{}};
}

std::optional<bool> PalettedImage::Opaque() const {
  std::array<bool, 256> opaque{};
  for (size_t i = 0; i < palette.colors.size() && i < 256; ++i) {
    opaque[i] = Premultiplied(palette.colors[i]).a == 0xffff;
  }
  for (int64_t y = rect_.Min.Y; y < rect_.Max.Y; ++y) {
    const uint8_t* p = Row(y);
    for (int64_t x = 0; x < rect_.Width(); ++x) {
      if (!opaque[p[x]]) return false;
    }
  }
  return true;
}

void PalettedImage::RowToStraightRGBA8(int64_t y, uint8_t* out) const {
  // Built once per picture: a tall, narrow picture would otherwise pay for the whole table on
  // every row.
  if (!table_ready_) {
    table_.fill(0);  // indices beyond the palette read as (0, 0, 0, 0)
    for (size_t i = 0; i < palette.colors.size() && i < 256; ++i) {
      StraightRGBA8 c = ToStraightRGBA8(palette.colors[i]);
      uint8_t bytes[4] = {c.R, c.G, c.B, c.A};
      std::memcpy(&table_[i], bytes, 4);
    }
    table_ready_ = true;
  }
  const uint8_t* p = Row(y);
  const int64_t n = NonNegative(rect_.Width());
  for (int64_t i = 0; i < n; ++i) std::memcpy(out + 4 * i, &table_[p[i]], 4);
}

// ---- YCbCr8 ----

int ChromaBlockWidth(SubsampleRatio r) {
  switch (r) {
    case SubsampleRatio::k444:
    case SubsampleRatio::k440:
      return 1;
    case SubsampleRatio::k422:
    case SubsampleRatio::k420:
      return 2;
    case SubsampleRatio::k411:
    case SubsampleRatio::k410:
      return 4;
  }
  return 1;
}

int ChromaBlockHeight(SubsampleRatio r) {
  return r == SubsampleRatio::k420 || r == SubsampleRatio::k440 || r == SubsampleRatio::k410 ? 2
                                                                                             : 1;
}

std::unique_ptr<YCbCr8Image> YCbCr8Image::Make(const Rectangle& bounds, SubsampleRatio ratio,
                                               int64_t alloc_width, int64_t alloc_height) {
  std::unique_ptr<YCbCr8Image> im(new (std::nothrow) YCbCr8Image());
  if (!im) return nullptr;
  im->rect_ = bounds;
  im->ratio_ = ratio;
  im->hs_ = ChromaBlockWidth(ratio);
  im->vs_ = ChromaBlockHeight(ratio);
  int64_t w = std::max(NonNegative(bounds.Width()), alloc_width);
  int64_t h = std::max(NonNegative(bounds.Height()), alloc_height);
  // Chroma columns run from Min.X div hs to (last x) div hs, whatever the signs.
  int64_t cw = 0, ch = 0;
  if (w > 0) {
    int64_t last = 0;
    if (__builtin_add_overflow(bounds.Min.X, w - 1, &last)) return nullptr;
    cw = last / im->hs_ - bounds.Min.X / im->hs_ + 1;
  }
  if (h > 0) {
    int64_t last = 0;
    if (__builtin_add_overflow(bounds.Min.Y, h - 1, &last)) return nullptr;
    ch = last / im->vs_ - bounds.Min.Y / im->vs_ + 1;
  }
  if (!AllocatePlane(im->y_, w, h, 1, &im->y_stride_) ||
      !AllocatePlane(im->cb_, cw, ch, 1, &im->c_stride_) ||
      !AllocatePlane(im->cr_, cw, ch, 1, &im->c_stride_)) {
    return nullptr;
  }
  return im;
}

Color YCbCr8Image::At(int64_t x, int64_t y) const {
  if (!rect_.Contains(x, y)) return YCbCr8{};
  int64_t c = COffset(x, y);
  return YCbCr8{y_.data()[YOffset(x, y)], cb_.data()[c], cr_.data()[c]};
}

void YCbCr8Image::RowToStraightRGBA8(int64_t y, uint8_t* out) const {
  const uint8_t* yp = y_.data() + YOffset(rect_.Min.X, y);
  const uint8_t* cbp = cb_.data() + (y / vs_ - rect_.Min.Y / vs_) * c_stride_;
  const uint8_t* crp = cr_.data() + (y / vs_ - rect_.Min.Y / vs_) * c_stride_;
  const int64_t c0 = rect_.Min.X / hs_;
  switch (hs_) {
    case 1:
      return YCbCrRow<1>(yp, cbp, crp, rect_.Min.X, rect_.Max.X, c0, out);
    case 2:
      return YCbCrRow<2>(yp, cbp, crp, rect_.Min.X, rect_.Max.X, c0, out);
    default:
      return YCbCrRow<4>(yp, cbp, crp, rect_.Min.X, rect_.Max.X, c0, out);
  }
}

}  // namespace tp
