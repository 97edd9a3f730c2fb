/*
 * Allocates the pixel stores of the image kinds and turns their rows into straight 8-bit RGBA.
 * Allocation fixes the bounds and strides, after which a pixel is found by its offset from Min, so
 * bounds need not start at zero. Rows go out through RowToStraightRGBA8, which picks the machine's
 * kernels and passes them to the kind's own override, while At reads one pixel as a Color and
 * feeds the reference path. ReleaseRowsAbove gives storage back from the top, which suits a caller
 * that moves down the rows and does not return.
 */
#include "imagemodel/image.h"

#include <algorithm>
#include <type_traits>

#include "common/endian.h"
#include "common/memory.h"
#include "imagemodel/rows.h"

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
  } else {
    // A new interleaved kind without its own branch stops the build here instead of being read as
    // grey.
    static_assert(std::is_same_v<C, Gray16>);
    return {LoadBe16(p)};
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
  } else {
    static_assert(std::is_same_v<C, Gray16>);
    StoreBe16(p, c.Y);
  }
}

inline void Put(uint8_t* out, StraightRGBA8 c) {
  out[0] = c.R, out[1] = c.G, out[2] = c.B, out[3] = c.A;
}

// Stores cost nothing until they are written, so the check comes after the allocation that
// counted them: a store the hard limit cannot hold is given back before its first byte.
bool Affordable(StoreCheck check) { return check == StoreCheck::kPlanned || FitsUnderHardLimit(0); }

int64_t NonNegative(int64_t v) { return v < 0 ? 0 : v; }

// Allocates rows x stride bytes where stride = width x bytes per pixel; false on overflow or
// when the memory cannot be had.
bool AllocatePlane(PixelBuffer& buf, int64_t width, int64_t height, int64_t bytes_per_pixel,
                   int64_t* stride) {
  // Stride and total are checked one after the other, since a stride that fits can still overflow
  // once multiplied by the height.
  int64_t total = 0;
  if (!CheckedMul(width, bytes_per_pixel, stride) || !CheckedMul(*stride, height, &total)) {
    return false;
  }
  if (static_cast<uint64_t>(total) > SIZE_MAX) return false;
  return buf.Allocate(static_cast<size_t>(total));
}

}  // namespace

// Goes through At and the Color variant for each pixel, so it needs nothing but a correct At; out
// takes 4 bytes per pixel of the width.
void ReferenceRowToStraightRGBA8(const Image& im, int64_t y, uint8_t* out) {
  Rectangle b = im.Bounds();
  for (int64_t x = b.Min.X; x < b.Max.X; ++x, out += 4) Put(out, ToStraightRGBA8(im.At(x, y)));
}

void Image::RowToStraightRGBA8(int64_t y, uint8_t* out) const {
  RowToStraightRGBA8With(RowKernelsForMachine(), y, out);
}

// The fallback for a kind without an override: the kernels are ignored and the reference path does
// the work.
void Image::RowToStraightRGBA8With(const RowKernels&, int64_t y, uint8_t* out) const {
  ReferenceRowToStraightRGBA8(*this, y, out);
}

bool PackedImage::Allocate(const Rectangle& bounds, int bytes_per_pixel, int64_t alloc_width,
                           int64_t alloc_height, StoreCheck check) {
  rect_ = bounds;
  // The store may be larger than the picture: bounds 10 wide with alloc_width 16 at 4 bytes a
  // pixel give a stride of 64, while rect_ still ends at 10. Inverted bounds count as zero.
  const int64_t w = std::max(NonNegative(bounds.Width()), alloc_width);
  const int64_t h = std::max(NonNegative(bounds.Height()), alloc_height);
  return AllocatePlane(pix_, w, h, bytes_per_pixel, &stride_) && Affordable(check);
}

void PackedImage::ReleaseRowsAbove(int64_t y) {
  // Past the last row the whole buffer goes, including any rows allocated below the bounds; at or
  // above the first row nothing does.
  if (y >= rect_.Max.Y) return pix_.GiveBackBefore(pix_.size());
  if (y > rect_.Min.Y) pix_.GiveBackBefore(static_cast<size_t>((y - rect_.Min.Y) * stride_));
}

// ---- Interleaved kinds ----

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
  if constexpr (std::is_same_v<C, Gray8> || std::is_same_v<C, Gray16>) {
    return true;
  } else {
    // Alpha is the last channel: byte 3 of 4, or bytes 6 and 7 of 8. A 16-bit alpha must have both
    // bytes at 0xff, as 0xff00 is not yet opaque. An empty picture counts as opaque.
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
void InterleavedImage<C>::RowToStraightRGBA8With(const RowKernels& k, int64_t y,
                                                 uint8_t* out) const {
  // The choice hangs on the type alone; the last arm is what remains, StraightRGBA16.
  const RowKernels::Packed kernel = std::is_same_v<C, Gray8>           ? k.gray8
                                    : std::is_same_v<C, Gray16>        ? k.gray16
                                    : std::is_same_v<C, PremulRGBA8>   ? k.premul8
                                    : std::is_same_v<C, PremulRGBA16>  ? k.premul16
                                    : std::is_same_v<C, StraightRGBA8> ? k.straight8
                                                                       : k.straight16;
  kernel(Row(y), Pixels(), out);
}

// The member bodies live in this file, so a kind used elsewhere has to be instantiated here.
template class InterleavedImage<PremulRGBA8>;
template class InterleavedImage<PremulRGBA16>;
template class InterleavedImage<StraightRGBA8>;
template class InterleavedImage<StraightRGBA16>;
template class InterleavedImage<Gray8>;
template class InterleavedImage<Gray16>;

// ---- CMYK8 ----

Color CMYK8Image::At(int64_t x, int64_t y) const {
  // No ink at all, so a point outside the bounds reads as opaque white, whichever way the samples
  // are stored.
  if (!rect_.Contains(x, y)) return CMYK8{};
  const uint8_t* p = Row(y) + (x - rect_.Min.X) * kBytesPerPixel;
  switch (samples_) {
    case CmykSamples::kCmyk:
      break;
    case CmykSamples::kInverted:
      return CMYK8{uint8_t(255 - p[0]), uint8_t(255 - p[1]), uint8_t(255 - p[2]),
                   uint8_t(255 - p[3])};
    // The high bytes of the RGB reading are taken as ink directly, and only black is inverted:
    // samples 255, 128, 128, 255 become C = M = Y = 255 and K = 0, which shows as black.
    case CmykSamples::kYcck: {
      const RGB48 c = YCbCrToRGB16(p[0], p[1], p[2]);
      return CMYK8{uint8_t(c.r >> 8), uint8_t(c.g >> 8), uint8_t(c.b >> 8), uint8_t(255 - p[3])};
    }
  }
  return CMYK8{p[0], p[1], p[2], p[3]};
}

void CMYK8Image::RowToStraightRGBA8With(const RowKernels& k, int64_t y, uint8_t* out) const {
  switch (samples_) {
    case CmykSamples::kCmyk:
      return k.cmyk(Row(y), Pixels(), 0xff, out);
    case CmykSamples::kInverted:
      return k.cmyk(Row(y), Pixels(), 0, out);
    case CmykSamples::kYcck:
      return k.ycck(Row(y), Pixels(), out);
  }
}

// ---- Paletted ----

Color PalettedImage::At(int64_t x, int64_t y) const {
  // An index beyond the palette never comes from the readers; it reads as transparent.
  if (palette.size() == 0) return StraightRGBA8{};
  // Reads entry 0, so the empty palette has to be ruled out first.
  if (!rect_.Contains(x, y)) return palette[0];
  uint8_t i = Row(y)[x - rect_.Min.X];
  return i < palette.size() ? palette[i] : Color{StraightRGBA8{}};
}

std::optional<bool> PalettedImage::Opaque() const {
  const StraightRGBA8* entries = palette.Entries();
  for (int64_t y = rect_.Min.Y; y < rect_.Max.Y; ++y) {
    const uint8_t* p = Row(y);
    for (int64_t x = 0; x < rect_.Width(); ++x) {
      // Only entries that a pixel uses count: a transparent entry no index points to leaves the
      // picture opaque.
      if (entries[p[x]].A != 255) return false;
    }
  }
  return true;
}

void PalettedImage::RowToStraightRGBA8With(const RowKernels& k, int64_t y, uint8_t* out) const {
  k.paletted(Row(y), Pixels(), palette.Entries(), out);
}

// ---- Planar ----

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
  // A ratio not listed above is read as one chroma column per pixel.
  return 1;
}

int ChromaBlockHeight(SubsampleRatio r) {
  return r == SubsampleRatio::k420 || r == SubsampleRatio::k440 || r == SubsampleRatio::k410 ? 2
                                                                                             : 1;
}

std::unique_ptr<PlanarImage> PlanarImage::Make(const Rectangle& bounds, SubsampleRatio ratio,
                                               int64_t alloc_width, int64_t alloc_height,
                                               StoreCheck check) {
  std::unique_ptr<PlanarImage> im(new (std::nothrow) PlanarImage());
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
    // Counts the blocks touched, not width / hs_: with Min.X = 1, w = 4 and hs_ = 2, pixels 1 to 4
    // fall in blocks 0, 1, 1, 2, so 4 / 2 - 1 / 2 + 1 = 3 columns are needed where 4 / 2 would
    // give 2.
    cw = last / im->hs_ - bounds.Min.X / im->hs_ + 1;
  }
  if (h > 0) {
    int64_t last = 0;
    if (__builtin_add_overflow(bounds.Min.Y, h - 1, &last)) return nullptr;
    ch = last / im->vs_ - bounds.Min.Y / im->vs_ + 1;
  }
  // Both chroma planes have the same width, so the second write of c_stride_ repeats the first.
  // The limit is checked last, once all three planes are counted.
  if (!AllocatePlane(im->y_, w, h, 1, &im->y_stride_) ||
      !AllocatePlane(im->cb_, cw, ch, 1, &im->c_stride_) ||
      !AllocatePlane(im->cr_, cw, ch, 1, &im->c_stride_) || !Affordable(check)) {
    return nullptr;
  }
  return im;
}

Color PlanarImage::At(int64_t x, int64_t y) const {
  const bool rgb = colors_ == PlaneColors::kRGB;
  // The two defaults differ: outside the bounds an RGB picture is transparent, while an all-zero
  // YCbCr8 converts to opaque green (0, 135, 0).
  if (!rect_.Contains(x, y)) return rgb ? Color{PremulRGBA8{}} : Color{YCbCr8{}};
  const int64_t c = COffset(x, y);
  const uint8_t s0 = y_.data()[YOffset(x, y)], s1 = cb_.data()[c], s2 = cr_.data()[c];
  return rgb ? Color{PremulRGBA8{s0, s1, s2, 255}} : Color{YCbCr8{s0, s1, s2}};
}

void PlanarImage::RowToStraightRGBA8With(const RowKernels& k, int64_t y, uint8_t* out) const {
  // With vs_ = 2 and Min.Y = 1, row 1 uses chroma row 0 and rows 2 and 3 share chroma row 1.
  const int64_t crow = (y / vs_ - rect_.Min.Y / vs_) * c_stride_;
  const RowKernels::Planar kernel =
      (colors_ == PlaneColors::kRGB ? k.rgb : k.ycbcr)[ChromaIndex(hs_)];
  // The chroma pointers stand at the start of their row, so the kernel also gets the true x range
  // and the first chroma column; an odd Min.X can begin in the middle of a block.
  kernel(y_.data() + YOffset(rect_.Min.X, y), cb_.data() + crow, cr_.data() + crow, rect_.Min.X,
         rect_.Max.X, rect_.Min.X / hs_, out);
}

void PlanarImage::ReleaseRowsAbove(int64_t y) {
  y = std::min(y, rect_.Max.Y);
  if (y <= rect_.Min.Y) return;
  y_.GiveBackBefore(static_cast<size_t>((y - rect_.Min.Y) * y_stride_));
  // Row y may still share its chroma row with the rows above it.
  const int64_t crows = y / vs_ - rect_.Min.Y / vs_;
  // With vs_ = 2 and Min.Y = 0, y = 3 frees only chroma row 0, as row 3 still needs chroma row 1.
  // If Max.Y is 3 no row is left to share it, so the whole plane goes.
  const size_t cbytes = y == rect_.Max.Y ? cb_.size() : static_cast<size_t>(crows * c_stride_);
  cb_.GiveBackBefore(cbytes);
  cr_.GiveBackBefore(cbytes);
}

}  // namespace tp
