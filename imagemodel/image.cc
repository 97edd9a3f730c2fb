#include "imagemodel/image.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tp {
namespace {

inline uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

template <class C>
C Load(const uint8_t* p) {
  if constexpr (std::is_same_v<C, PremulRGBA8> || std::is_same_v<C, StraightRGBA8>) {
    return {p[0], p[1], p[2], p[3]};
  } else if constexpr (std::is_same_v<C, PremulRGBA16> || std::is_same_v<C, StraightRGBA16>) {
    return {Be16(p), Be16(p + 2), Be16(p + 4), Be16(p + 6)};
  } else if constexpr (std::is_same_v<C, Gray8>) {
    return {p[0]};
  } else if constexpr (std::is_same_v<C, Gray16>) {
    return {Be16(p)};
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
    PutBe16(p, c.R), PutBe16(p + 2, c.G), PutBe16(p + 4, c.B), PutBe16(p + 6, c.A);
  } else if constexpr (std::is_same_v<C, Gray8>) {
    p[0] = c.Y;
  } else if constexpr (std::is_same_v<C, Gray16>) {
    PutBe16(p, c.Y);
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
  if constexpr (std::is_same_v<C, Gray8> || std::is_same_v<C, Gray16> ||
                std::is_same_v<C, CMYK8>) {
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
    for (int64_t i = 0; i < n; ++i, p += 4, out += 4) {
      uint32_t a = p[3];
      if (a == 255) {
        out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255;
      } else {
        Put(out, StraightFromPremultiplied(p[0] * 257u, p[1] * 257u, p[2] * 257u, a * 257u));
      }
    }
  } else if constexpr (std::is_same_v<C, Gray8>) {
    for (int64_t i = 0; i < n; ++i, out += 4) {
      out[0] = out[1] = out[2] = p[i];
      out[3] = 255;
    }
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
  std::array<uint32_t, 256> table{};  // indices beyond the palette read as (0, 0, 0, 0)
  for (size_t i = 0; i < palette.colors.size() && i < 256; ++i) {
    StraightRGBA8 c = ToStraightRGBA8(palette.colors[i]);
    uint8_t bytes[4] = {c.R, c.G, c.B, c.A};
    std::memcpy(&table[i], bytes, 4);
  }
  const uint8_t* p = Row(y);
  const int64_t n = NonNegative(rect_.Width());
  for (int64_t i = 0; i < n; ++i) std::memcpy(out + 4 * i, &table[p[i]], 4);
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
  for (int64_t x = rect_.Min.X; x < rect_.Max.X; ++x, ++yp, out += 4) {
    int64_t ci = x / hs_ - c0;
    int32_t yy = int32_t(*yp) * 0x10101;
    int32_t cb = int32_t(cbp[ci]) - 128;
    int32_t cr = int32_t(crp[ci]) - 128;
    out[0] = uint8_t(YCbCrChannel16(yy + 91881 * cr) >> 8);
    out[1] = uint8_t(YCbCrChannel16(yy - 22554 * cb - 46802 * cr) >> 8);
    out[2] = uint8_t(YCbCrChannel16(yy + 116130 * cb) >> 8);
    out[3] = 255;
  }
}

}  // namespace tp
