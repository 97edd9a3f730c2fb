#pragma once

#include <cstdint>
#include <vector>

#include "imagemodel/image.h"

namespace tp::fuzz {

// Pictures above this many pixels are decoded but not walked or written: the point is the
// decoders' handling of the bytes, and huge outputs would only slow every execution down.
inline constexpr int64_t kMaxWalkPixels = int64_t{4} << 20;

// The pixels a reader handed back: what the budgets allow per picture pixel is counted on this.
inline int64_t Pixels(const Image& im) {
  const Rectangle b = im.Bounds();
  const int64_t w = b.Max.X - b.Min.X, h = b.Max.Y - b.Min.Y;
  return w > 0 && h > 0 && w <= (int64_t{1} << 62) / h ? w * h : 0;
}

inline bool SmallEnough(const Image& im) {
  const Rectangle b = im.Bounds();
  const int64_t w = b.Max.X - b.Min.X, h = b.Max.Y - b.Min.Y;
  return w > 0 && h > 0 && w <= kMaxWalkPixels / h;
}

// Reads every pixel through the row conversion, so a reader that hands back an image with
// storage, strides or palette indices out of step with its bounds is caught here.
inline void WalkRows(const Image& im) {
  if (!SmallEnough(im)) return;
  const Rectangle b = im.Bounds();
  std::vector<uint8_t> row(size_t(b.Max.X - b.Min.X) * 4);
  unsigned sum = 0;
  for (int64_t y = b.Min.Y; y < b.Max.Y; ++y) {
    im.RowToStraightRGBA8(y, row.data());
    for (uint8_t v : row) sum += v;  // keeps the conversion from being optimised away
  }
  volatile unsigned sink = sum;
  (void)sink;
}

}  // namespace tp::fuzz
