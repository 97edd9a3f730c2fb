#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "common/buffer.h"
#include "imagemodel/color.h"
#include "imagemodel/geometry.h"
#include "imagemodel/model.h"

namespace tp {

struct RowKernels;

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
  // each pixel. This machine's row kernels (rows.h) do the work.
  virtual void RowToStraightRGBA8(int64_t y, uint8_t* out) const;
  // The same with the given kernels; image kinds override it with a kernel over their own
  // storage, and tests hand it every instruction set's kernels in turn.
  virtual void RowToStraightRGBA8With(const RowKernels& kernels, int64_t y, uint8_t* out) const;
  // Rows above row y (absolute coordinate) will not be read again: an image may give back the
  // memory that holds only them, and reading them afterwards gives undefined colours. A reader
  // of the whole picture, top to bottom, calls it as it goes so that what it makes of the rows
  // can take their place in memory.
  virtual void ReleaseRowsAbove(int64_t /*y*/) {}
};

// The per-pixel definition of RowToStraightRGBA8, which every fast path must match.
void ReferenceRowToStraightRGBA8(const Image& im, int64_t y, uint8_t* out);

// Whether a new picture store must fit under the process's hard memory limit beside what is
// already in use (the default), or was planned by its reader, which counts what it will have
// given back by the time the store fills.
enum class StoreCheck { kHardLimit, kPlanned };

// Pixels stored one after another, row by row, a fixed number of bytes each. Rows are
// Stride() bytes apart; the storage may be larger than the bounds (decoders that work in whole
// blocks ask for padding), and only the bounds count.
class PackedImage : public Image {
 public:
  Rectangle Bounds() const override { return rect_; }
  void ReleaseRowsAbove(int64_t y) override;

  // Bytes of row y (absolute coordinate) starting at pixel Min.X.
  uint8_t* Row(int64_t y) { return pix_.data() + (y - rect_.Min.Y) * stride_; }
  const uint8_t* Row(int64_t y) const { return pix_.data() + (y - rect_.Min.Y) * stride_; }
  uint8_t* Pix() { return pix_.data(); }
  int64_t Stride() const { return stride_; }

 protected:
  // An image of kind I with storage for at least alloc_width x alloc_height pixels, never less
  // than the bounds; nullptr when the storage cannot be had.
  template <class I>
  static std::unique_ptr<I> MakePacked(const Rectangle& bounds, int bytes_per_pixel,
                                       int64_t alloc_width, int64_t alloc_height,
                                       StoreCheck check) {
    std::unique_ptr<I> im(new (std::nothrow) I());
    if (!im || !im->Allocate(bounds, bytes_per_pixel, alloc_width, alloc_height, check)) {
      return nullptr;
    }
    return im;
  }
  bool Allocate(const Rectangle& bounds, int bytes_per_pixel, int64_t alloc_width,
                int64_t alloc_height, StoreCheck check);
  int64_t Pixels() const { return rect_.Width() > 0 ? rect_.Width() : 0; }

  Rectangle rect_;
  int64_t stride_ = 0;
  PixelBuffer pix_;
};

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

// An image whose pixels each hold a colour of kind C, channels in field order, 16-bit channels
// big-endian.
template <class C>
class InterleavedImage final : public PackedImage {
 public:
  static constexpr int kBytesPerPixel = PixelLayout<C>::kBytes;

  // nullptr when the storage cannot be had. The storage holds at least alloc_width pixels per
  // row and alloc_height rows, and never less than the bounds.
  static std::unique_ptr<InterleavedImage> Make(const Rectangle& bounds, int64_t alloc_width = 0,
                                                int64_t alloc_height = 0,
                                                StoreCheck check = StoreCheck::kHardLimit) {
    return MakePacked<InterleavedImage>(bounds, kBytesPerPixel, alloc_width, alloc_height, check);
  }

  Color At(int64_t x, int64_t y) const override;
  const Model& ColorModel() const override { return ModelFor<C>(); }
  std::optional<bool> Opaque() const override;
  void RowToStraightRGBA8With(const RowKernels& kernels, int64_t y, uint8_t* out) const override;

  void Set(int64_t x, int64_t y, const C& c);
};

using PremulRGBA8Image = InterleavedImage<PremulRGBA8>;
using PremulRGBA16Image = InterleavedImage<PremulRGBA16>;
using StraightRGBA8Image = InterleavedImage<StraightRGBA8>;
using StraightRGBA16Image = InterleavedImage<StraightRGBA16>;
using Gray8Image = InterleavedImage<Gray8>;
using Gray16Image = InterleavedImage<Gray16>;

// How the four bytes of a CMYK8 image's pixel give its CMYK8 colour.
enum class CmykSamples {
  kCmyk,      // C, M, Y, K
  kInverted,  // 255 - C, 255 - M, 255 - Y, 255 - K, as Adobe's CMYK files store them
  // Y', Cb, Cr and 255 - K: C, M and Y are the 8-bit red, green and blue of the Y'CbCr reading
  kYcck,
};

// Four bytes per pixel, kept as the decoder wrote them; the colour transform they need is
// applied when a pixel or a row is read.
class CMYK8Image final : public PackedImage {
 public:
  static constexpr int kBytesPerPixel = 4;
  static std::unique_ptr<CMYK8Image> Make(const Rectangle& bounds, int64_t alloc_width = 0,
                                          int64_t alloc_height = 0,
                                          StoreCheck check = StoreCheck::kHardLimit) {
    return MakePacked<CMYK8Image>(bounds, kBytesPerPixel, alloc_width, alloc_height, check);
  }

  Color At(int64_t x, int64_t y) const override;
  const Model& ColorModel() const override { return CMYK8Model(); }
  std::optional<bool> Opaque() const override { return true; }
  void RowToStraightRGBA8With(const RowKernels& kernels, int64_t y, uint8_t* out) const override;

  CmykSamples Samples() const { return samples_; }
  void SetSamples(CmykSamples s) { samples_ = s; }

 private:
  CmykSamples samples_ = CmykSamples::kCmyk;
};

// One 8-bit index per pixel into a palette, which is also the image's model.
class PalettedImage final : public PackedImage {
 public:
  static std::unique_ptr<PalettedImage> Make(const Rectangle& bounds, int64_t alloc_width = 0,
                                             int64_t alloc_height = 0,
                                             StoreCheck check = StoreCheck::kHardLimit) {
    return MakePacked<PalettedImage>(bounds, 1, alloc_width, alloc_height, check);
  }

  Color At(int64_t x, int64_t y) const override;
  const Model& ColorModel() const override { return palette; }
  std::optional<bool> Opaque() const override;
  void RowToStraightRGBA8With(const RowKernels& kernels, int64_t y, uint8_t* out) const override;

  Palette palette;
};

enum class SubsampleRatio { k444, k422, k420, k440, k411, k410 };
// Width and height, in pixels, of the block that shares one chroma sample.
int ChromaBlockWidth(SubsampleRatio r);
int ChromaBlockHeight(SubsampleRatio r);

// What the three planes of a PlanarImage hold, which fixes its kind.
enum class PlaneColors {
  kYCbCr,  // Y', Cb, Cr: a YCbCr8 image
  kRGB,    // red, green, blue: a PremulRGBA8 image, every pixel opaque
};

// Three planes: the first with a sample per pixel, the other two with one sample per block of
// the subsampling ratio, which every pixel of the block takes unchanged (never interpolated).
// Read as Y'CbCr it is the YCbCr8 image kind; read as RGB, a PremulRGBA8 image.
class PlanarImage final : public Image {
 public:
  // The first plane holds at least alloc_width x alloc_height samples (never less than the
  // bounds), the other two enough blocks to cover it.
  static std::unique_ptr<PlanarImage> Make(const Rectangle& bounds, SubsampleRatio ratio,
                                           int64_t alloc_width = 0, int64_t alloc_height = 0,
                                           StoreCheck check = StoreCheck::kHardLimit);

  Color At(int64_t x, int64_t y) const override;
  Rectangle Bounds() const override { return rect_; }
  const Model& ColorModel() const override {
    return colors_ == PlaneColors::kYCbCr ? YCbCr8Model() : PremulRGBA8Model();
  }
  std::optional<bool> Opaque() const override { return true; }
  void RowToStraightRGBA8With(const RowKernels& kernels, int64_t y, uint8_t* out) const override;
  void ReleaseRowsAbove(int64_t y) override;

  PlaneColors Colors() const { return colors_; }
  void SetColors(PlaneColors c) { colors_ = c; }
  SubsampleRatio Ratio() const { return ratio_; }
  // Index of pixel (x, y)'s sample in Y(), and of its block's samples in Cb() and Cr(). The
  // planes are named as Y'CbCr names them; read as RGB they hold red, green and blue.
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
  PlaneColors colors_ = PlaneColors::kYCbCr;
  int hs_ = 1, vs_ = 1;
  int64_t y_stride_ = 0, c_stride_ = 0;
  PixelBuffer y_, cb_, cr_;
};

}  // namespace tp
