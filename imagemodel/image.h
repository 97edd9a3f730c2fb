#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/buffer.h"
#include "imagemodel/color.h"
#include "imagemodel/geometry.h"
#include "imagemodel/model.h"

namespace tp {

// A decoded picture: a colour at each pixel of its bounds.
class Image {
 public:
  virtual ~Image() = default;
  virtual Color At(int64_t x, int64_t y) const = 0;
  virtual Rectangle Bounds() const = 0;
  virtual const Model& ColorModel() const = 0;
  // Whether every pixel's alpha reading is 0xffff, for images that can say; nullopt otherwise.
  virtual std::optional<bool> Opaque() const { return std::nullopt; }
  // Writes row y (inside the bounds) as StraightRGBA8 bytes R, G, B, A per pixel, from
  // Bounds().Min.X to Bounds().Max.X - 1. The bytes are those of At plus ToStraightRGBA8 for
  // each pixel; image kinds override this with a loop over their own storage.
  virtual void RowToStraightRGBA8(int64_t y, uint8_t* out) const;
};

// The per-pixel definition of RowToStraightRGBA8, which every fast path must match.
void ReferenceRowToStraightRGBA8(const Image& im, int64_t y, uint8_t* out);

template <class C>
struct PixelLayout;
template <>
struct PixelLayout<PremulRGBA8> {
  static constexpr int kBytes = 4;
};
template <>
struct PixelLayout<PremulRGBA16> {
  static constexpr int kBytes = 8;
};
template <>
struct PixelLayout<StraightRGBA8> {
  static constexpr int kBytes = 4;
};
template <>
struct PixelLayout<StraightRGBA16> {
  static constexpr int kBytes = 8;
};
template <>
struct PixelLayout<Gray8> {
  static constexpr int kBytes = 1;
};
template <>
struct PixelLayout<Gray16> {
  static constexpr int kBytes = 2;
};
template <>
struct PixelLayout<CMYK8> {
  static constexpr int kBytes = 4;
};

// An image whose pixels are stored one after another, row by row, channels in field order,
// 16-bit channels big-endian. Rows are Stride() bytes apart; the storage may be larger than
// the bounds (decoders that work in whole blocks ask for padding), and only the bounds count.
template <class C>
class InterleavedImage final : public Image {
 public:
  static constexpr int kBytesPerPixel = PixelLayout<C>::kBytes;

  // nullptr when the storage cannot be had. The storage holds at least alloc_width pixels per
  // row and alloc_height rows, and never less than the bounds.
  static std::unique_ptr<InterleavedImage> Make(const Rectangle& bounds, int64_t alloc_width = 0,
                                                int64_t alloc_height = 0);

  Color At(int64_t x, int64_t y) const override;
  Rectangle Bounds() const override { return rect_; }
  const Model& ColorModel() const override { return ModelFor<C>(); }
  std::optional<bool> Opaque() const override;
  void RowToStraightRGBA8(int64_t y, uint8_t* out) const override;

  void Set(int64_t x, int64_t y, const C& c);
  // Bytes of row y (absolute coordinate) starting at pixel Min.X.
  uint8_t* Row(int64_t y) { return pix_.data() + (y - rect_.Min.Y) * stride_; }
  const uint8_t* Row(int64_t y) const { return pix_.data() + (y - rect_.Min.Y) * stride_; }
  uint8_t* Pix() { return pix_.data(); }
  int64_t Stride() const { return stride_; }

 private:
  Rectangle rect_;
  int64_t stride_ = 0;
  PixelBuffer pix_;
};

using PremulRGBA8Image = InterleavedImage<PremulRGBA8>;
using PremulRGBA16Image = InterleavedImage<PremulRGBA16>;
using StraightRGBA8Image = InterleavedImage<StraightRGBA8>;
using StraightRGBA16Image = InterleavedImage<StraightRGBA16>;
using Gray8Image = InterleavedImage<Gray8>;
using Gray16Image = InterleavedImage<Gray16>;
using CMYK8Image = InterleavedImage<CMYK8>;

// One 8-bit index per pixel into a palette, which is also the image's model.
class PalettedImage final : public Image {
 public:
  static std::unique_ptr<PalettedImage> Make(const Rectangle& bounds, int64_t alloc_width = 0,
                                             int64_t alloc_height = 0);

  Color At(int64_t x, int64_t y) const override;
  Rectangle Bounds() const override { return rect_; }
  const Model& ColorModel() const override { return palette; }
  std::optional<bool> Opaque() const override;
  void RowToStraightRGBA8(int64_t y, uint8_t* out) const override;

  uint8_t* Row(int64_t y) { return pix_.data() + (y - rect_.Min.Y) * stride_; }
  const uint8_t* Row(int64_t y) const { return pix_.data() + (y - rect_.Min.Y) * stride_; }
  uint8_t* Pix() { return pix_.data(); }
  int64_t Stride() const { return stride_; }

  // Set by the reader before any row is converted: the conversion table is built from it once,
  // on the first row.
  Palette palette;

 private:
  Rectangle rect_;
  int64_t stride_ = 0;
  PixelBuffer pix_;
  mutable std::array<uint32_t, 256> table_{};
  mutable bool table_ready_ = false;
};

enum class SubsampleRatio { k444, k422, k420, k440, k411, k410 };
// Width and height, in pixels, of the block that shares one chroma sample.
int ChromaBlockWidth(SubsampleRatio r);
int ChromaBlockHeight(SubsampleRatio r);

// Luma per pixel, Cb and Cr once per chroma block; chroma is never interpolated.
class YCbCr8Image final : public Image {
 public:
  // The luma plane holds at least alloc_width x alloc_height samples (never less than the
  // bounds), the chroma planes enough blocks to cover it.
  static std::unique_ptr<YCbCr8Image> Make(const Rectangle& bounds, SubsampleRatio ratio,
                                           int64_t alloc_width = 0, int64_t alloc_height = 0);

  Color At(int64_t x, int64_t y) const override;
  Rectangle Bounds() const override { return rect_; }
  const Model& ColorModel() const override { return YCbCr8Model(); }
  std::optional<bool> Opaque() const override { return true; }
  void RowToStraightRGBA8(int64_t y, uint8_t* out) const override;

  SubsampleRatio Ratio() const { return ratio_; }
  // Index of pixel (x, y)'s luma sample in Y(), and of its chroma samples in Cb() and Cr().
  int64_t YOffset(int64_t x, int64_t y) const {
    return (y - rect_.Min.Y) * y_stride_ + (x - rect_.Min.X);
  }
  int64_t COffset(int64_t x, int64_t y) const {
    return (y / vs_ - rect_.Min.Y / vs_) * c_stride_ + (x / hs_ - rect_.Min.X / hs_);
  }
  uint8_t* Y() { return y_.data(); }
  uint8_t* Cb() { return cb_.data(); }
  uint8_t* Cr() { return cr_.data(); }
  const uint8_t* Y() const { return y_.data(); }
  const uint8_t* Cb() const { return cb_.data(); }
  const uint8_t* Cr() const { return cr_.data(); }
  int64_t YStride() const { return y_stride_; }
  int64_t CStride() const { return c_stride_; }

 private:
  Rectangle rect_;
  SubsampleRatio ratio_ = SubsampleRatio::k444;
  int hs_ = 1, vs_ = 1;
  int64_t y_stride_ = 0, c_stride_ = 0;
  PixelBuffer y_, cb_, cr_;
};

}  // namespace tp
