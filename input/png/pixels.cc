/*
 * Turns unfiltered PNG rows into the image's own pixel layout. MakePicture picks an image kind and
 * a matching RowConverter from colour type, depth and key, and the Picture carries both to the
 * reader, which calls convert once per row. The step is counted in pixels, so an interlaced pass
 * can spread its samples over the full row. The indexed-colour converters return the largest index
 * they met, the others 0.
 */
#include "input/png/pixels.h"

#include <algorithm>
#include <cstring>

namespace tp::png {
namespace {

// Sub-byte samples, most significant bits first; calls put(i, sample) for each pixel.
template <int D, class Put>
inline void ForPacked(const uint8_t* src, int64_t n, Put put) {
  // At D = 2 the byte 0xB4 gives 2, 3, 1, 0, with shifts of 6, 4, 2 and 0.
  constexpr int kPerByte = 8 / D;
  constexpr uint32_t kMask = (1u << D) - 1;
  int64_t i = 0;
  for (; i + kPerByte <= n; ++src) {
    uint32_t b = *src;
    for (int k = 0; k < kPerByte; ++k, ++i) put(i, (b >> (8 - D * (k + 1))) & kMask);
  }
  // A last partial byte gives only the pixels still due. Its low padding bits are ignored, so they
  // cannot raise the largest index.
  if (i < n) {
    uint32_t b = *src;
    for (int k = 0; i < n; ++k, ++i) put(i, (b >> (8 - D * (k + 1))) & kMask);
  }
}

inline void PutRGBA8(uint8_t* d, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  d[0] = r, d[1] = g, d[2] = b, d[3] = a;
}

template <int D>
uint32_t GrayLow(const SampleFormat&, const uint8_t* src, uint8_t* dst, int64_t n, int64_t step) {
  // Takes the highest sample to exactly 255: 1 * 255, 3 * 85 or 15 * 17.
  constexpr uint32_t kScale = D == 1 ? 255 : D == 2 ? 85 : 17;
  ForPacked<D>(src, n, [&](int64_t i, uint32_t v) { dst[i * step] = uint8_t(v * kScale); });
  return 0;
}

template <int D>
uint32_t GrayLowKey(const SampleFormat& f, const uint8_t* src, uint8_t* dst, int64_t n,
                    int64_t step) {
  constexpr uint32_t kScale = D == 1 ? 255 : D == 2 ? 85 : 17;
  // The key arrives already scaled, so each sample is scaled before the comparison: at 2 bits a
  // key of 2 is held as 170 and matches a sample of 2, since 2 * 85 = 170.
  const uint8_t key = uint8_t(f.key[0]);
  ForPacked<D>(src, n, [&](int64_t i, uint32_t v) {
    uint8_t y = uint8_t(v * kScale);
    PutRGBA8(dst + i * step * 4, y, y, y, y == key ? 0 : 255);
  });
  return 0;
}

uint32_t Gray8Key(const SampleFormat& f, const uint8_t* src, uint8_t* dst, int64_t n,
                  int64_t step) {
  const uint8_t key = uint8_t(f.key[0]);
  for (int64_t i = 0; i < n; ++i, dst += step * 4) {
    PutRGBA8(dst, src[i], src[i], src[i], src[i] == key ? 0 : 255);
  }
  return 0;
}

uint32_t Gray16Key(const SampleFormat& f, const uint8_t* src, uint8_t* dst, int64_t n,
                   int64_t step) {
  for (int64_t i = 0; i < n; ++i, src += 2, dst += step * 8) {
    uint8_t hi = src[0], lo = src[1];
    bool keyed = uint16_t(hi << 8 | lo) == f.key[0];
    // Source and image both hold the high byte first, so the bytes move unchanged and are joined
    // only to compare with the key.
    dst[0] = dst[2] = dst[4] = hi;
    dst[1] = dst[3] = dst[5] = lo;
    dst[6] = dst[7] = keyed ? 0 : 0xff;
  }
  return 0;
}

// Pixels stored exactly as the image keeps them: B bytes each.
template <int B>
uint32_t Copy(const SampleFormat&, const uint8_t* src, uint8_t* dst, int64_t n, int64_t step) {
  // Whole rows, and those of Adam7's last pass, are dense and go in one copy.
  if (step == 1) {
    std::memcpy(dst, src, size_t(n) * B);
    return 0;
  }
  for (int64_t i = 0; i < n; ++i, src += B, dst += step * B) std::memcpy(dst, src, B);
  return 0;
}

uint32_t Rgb8(const SampleFormat&, const uint8_t* src, uint8_t* dst, int64_t n, int64_t step) {
  for (int64_t i = 0; i < n; ++i, src += 3, dst += step * 4) {
    PutRGBA8(dst, src[0], src[1], src[2], 255);
  }
  return 0;
}

uint32_t Rgb8Key(const SampleFormat& f, const uint8_t* src, uint8_t* dst, int64_t n, int64_t step) {
  // Only the low bytes of the key count at 8 bits.
  const uint8_t kr = uint8_t(f.key[0]), kg = uint8_t(f.key[1]), kb = uint8_t(f.key[2]);
  for (int64_t i = 0; i < n; ++i, src += 3, dst += step * 4) {
    bool keyed = src[0] == kr && src[1] == kg && src[2] == kb;
    PutRGBA8(dst, src[0], src[1], src[2], keyed ? 0 : 255);
  }
  return 0;
}

uint32_t Rgb16(const SampleFormat& f, const uint8_t* src, uint8_t* dst, int64_t n, int64_t step) {
  for (int64_t i = 0; i < n; ++i, src += 6, dst += step * 8) {
    std::memcpy(dst, src, 6);
    // Serves images with and without a key; has_key is tested first because a zero key would
    // otherwise match black.
    bool keyed = f.has_key && uint16_t(src[0] << 8 | src[1]) == f.key[0] &&
                 uint16_t(src[2] << 8 | src[3]) == f.key[1] &&
                 uint16_t(src[4] << 8 | src[5]) == f.key[2];
    dst[6] = dst[7] = keyed ? 0 : 0xff;
  }
  return 0;
}

uint32_t GrayAlpha8(const SampleFormat&, const uint8_t* src, uint8_t* dst, int64_t n,
                    int64_t step) {
  for (int64_t i = 0; i < n; ++i, src += 2, dst += step * 4) {
    PutRGBA8(dst, src[0], src[0], src[0], src[1]);
  }
  return 0;
}

uint32_t GrayAlpha16(const SampleFormat&, const uint8_t* src, uint8_t* dst, int64_t n,
                     int64_t step) {
  for (int64_t i = 0; i < n; ++i, src += 4, dst += step * 8) {
    dst[0] = dst[2] = dst[4] = src[0];
    dst[1] = dst[3] = dst[5] = src[1];
    dst[6] = src[2];
    dst[7] = src[3];
  }
  return 0;
}

template <int D>
uint32_t IndexLow(const SampleFormat&, const uint8_t* src, uint8_t* dst, int64_t n, int64_t step) {
  // No index is refused here; the largest is returned so that ReadImageData can grow the palette
  // to cover it.
  uint32_t top = 0;
  ForPacked<D>(src, n, [&](int64_t i, uint32_t v) {
    dst[i * step] = uint8_t(v);
    top = std::max(top, v);
  });
  return top;
}

uint32_t Index8(const SampleFormat& f, const uint8_t* src, uint8_t* dst, int64_t n, int64_t step) {
  Copy<1>(f, src, dst, n, step);
  uint8_t top = 0;
  // The source is dense whatever the step, so the scan runs over it and not over dst.
  for (int64_t i = 0; i < n; ++i) top = std::max(top, src[i]);
  return top;
}

template <class I>
Picture Wrap(std::unique_ptr<I> im, RowConverter convert) {
  Picture p;
  // A failed allocation gives a Picture whose image is null; callers test that before they use
  // pix.
  if (!im) return p;
  // These pointers borrow from the image and hold only while it lives. They are taken before the
  // move below empties im.
  p.pix = im->Pix();
  p.stride = im->Stride();
  p.convert = convert;
  if constexpr (std::is_same_v<I, PalettedImage>) {
    p.bytes_per_pixel = 1;
    p.paletted = im.get();
  } else {
    p.bytes_per_pixel = I::kBytesPerPixel;
  }
  p.image = std::move(im);
  return p;
}

template <class I>
Picture Make(const Rectangle& r, RowConverter convert) {
  return Wrap(I::Make(r), convert);
}

}  // namespace

int Channels(uint8_t color_type) {
  switch (color_type) {
    case kTruecolor:
      return 3;
    case kGrayAlpha:
      return 2;
    case kTruecolorAlpha:
      return 4;
    default:
      return 1;
  }
}

int GrayScale(uint8_t depth) {
  switch (depth) {
    case 1:
      return 255;
    case 2:
      return 85;
    case 4:
      return 17;
    default:
      return 1;
  }
}

// The format must be complete, key included, because the key decides the image kind: a keyed image
// needs alpha, and straight alpha keeps the colour of transparent pixels. Depths must have passed
// ValidDepth, since the default branches take whichever legal depth is left.
Picture MakePicture(const SampleFormat& f, int64_t width, int64_t height) {
  const Rectangle r = Rect(0, 0, width, height);
  const bool key = f.has_key;
  switch (f.color_type) {
    case kGray:
      switch (f.depth) {
        case 1:
          return key ? Make<StraightRGBA8Image>(r, GrayLowKey<1>) : Make<Gray8Image>(r, GrayLow<1>);
        case 2:
          return key ? Make<StraightRGBA8Image>(r, GrayLowKey<2>) : Make<Gray8Image>(r, GrayLow<2>);
        case 4:
          return key ? Make<StraightRGBA8Image>(r, GrayLowKey<4>) : Make<Gray8Image>(r, GrayLow<4>);
        case 8:
          return key ? Make<StraightRGBA8Image>(r, Gray8Key) : Make<Gray8Image>(r, Copy<1>);
        default:
          return key ? Make<StraightRGBA16Image>(r, Gray16Key) : Make<Gray16Image>(r, Copy<2>);
      }
    case kTruecolor:
      if (f.depth == 8) {
        // Without a key every alpha is 255, where premultiplied and straight values are equal, so
        // the samples need no multiplying.
        return key ? Make<StraightRGBA8Image>(r, Rgb8Key) : Make<PremulRGBA8Image>(r, Rgb8);
      }
      return key ? Make<StraightRGBA16Image>(r, Rgb16) : Make<PremulRGBA16Image>(r, Rgb16);
    case kIndexed:
      switch (f.depth) {
        case 1:
          return Make<PalettedImage>(r, IndexLow<1>);
        case 2:
          return Make<PalettedImage>(r, IndexLow<2>);
        case 4:
          return Make<PalettedImage>(r, IndexLow<4>);
        default:
          return Make<PalettedImage>(r, Index8);
      }
    case kGrayAlpha:
      return f.depth == 8 ? Make<StraightRGBA8Image>(r, GrayAlpha8)
                          : Make<StraightRGBA16Image>(r, GrayAlpha16);
    default:
      return f.depth == 8 ? Make<StraightRGBA8Image>(r, Copy<4>)
                          : Make<StraightRGBA16Image>(r, Copy<8>);
  }
}

}  // namespace tp::png
