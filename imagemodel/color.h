#pragma once

#include <cstdint>
#include <variant>

namespace tp {

// The premultiplied reading of a colour: each channel in 0..0xffff, r, g, b multiplied by a.
struct RGBA64 {
  uint32_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const RGBA64&, const RGBA64&) = default;
};

struct PremulRGBA8 {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  RGBA64 Premultiplied() const;
  friend bool operator==(const PremulRGBA8&, const PremulRGBA8&) = default;
};
struct PremulRGBA16 {
  uint16_t R = 0, G = 0, B = 0, A = 0;
  RGBA64 Premultiplied() const;
  friend bool operator==(const PremulRGBA16&, const PremulRGBA16&) = default;
};
struct StraightRGBA8 {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  RGBA64 Premultiplied() const;
  friend bool operator==(const StraightRGBA8&, const StraightRGBA8&) = default;
};
struct StraightRGBA16 {
  uint16_t R = 0, G = 0, B = 0, A = 0;
  RGBA64 Premultiplied() const;
  friend bool operator==(const StraightRGBA16&, const StraightRGBA16&) = default;
};
struct Gray8 {
  uint8_t Y = 0;
  RGBA64 Premultiplied() const;
  friend bool operator==(const Gray8&, const Gray8&) = default;
};
struct Gray16 {
  uint16_t Y = 0;
  RGBA64 Premultiplied() const;
  friend bool operator==(const Gray16&, const Gray16&) = default;
};
struct Alpha8 {
  uint8_t A = 0;
  RGBA64 Premultiplied() const;
  friend bool operator==(const Alpha8&, const Alpha8&) = default;
};
struct Alpha16 {
  uint16_t A = 0;
  RGBA64 Premultiplied() const;
  friend bool operator==(const Alpha16&, const Alpha16&) = default;
};
struct YCbCr8 {
  uint8_t Y = 0, Cb = 0, Cr = 0;
  RGBA64 Premultiplied() const;
  friend bool operator==(const YCbCr8&, const YCbCr8&) = default;
};
struct CMYK8 {
  uint8_t C = 0, M = 0, Y = 0, K = 0;
  RGBA64 Premultiplied() const;
  friend bool operator==(const CMYK8&, const CMYK8&) = default;
};

using Color = std::variant<PremulRGBA8, PremulRGBA16, StraightRGBA8, StraightRGBA16, Gray8, Gray16,
                           Alpha8, Alpha16, YCbCr8, CMYK8>;

RGBA64 Premultiplied(const Color& c);

// The conversion that fixes every output byte: a StraightRGBA8 value passes unchanged, any
// other colour goes through its premultiplied reading with truncating arithmetic.
StraightRGBA8 ToStraightRGBA8(const Color& c);

// The same conversion from a premultiplied reading, for row loops that compute the reading
// themselves.
inline StraightRGBA8 StraightFromPremultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (a == 0xffff) {
    return {uint8_t(r >> 8), uint8_t(g >> 8), uint8_t(b >> 8), 255};
  }
  if (a == 0) return {};
  r = (r * 0xffff) / a;
  g = (g * 0xffff) / a;
  b = (b * 0xffff) / a;
  return {uint8_t(r >> 8), uint8_t(g >> 8), uint8_t(b >> 8), uint8_t(a >> 8)};
}

// The YCbCr8 reading of one channel value v (see YCbCrToRGB16), as 16 bits.
inline uint32_t YCbCrChannel16(int32_t v) {
  if (static_cast<uint32_t>(v) < (1u << 24)) return static_cast<uint32_t>(v) >> 8;
  return v < 0 ? 0 : 0xffff;
}

struct RGB48 {
  uint32_t r = 0, g = 0, b = 0;
};

// Red, green and blue of the Y'CbCr reading, 16 bits each; their high bytes are the 8-bit
// values (v >> 16 clamped to 0..255). The one place this formula is written: the colour
// reading, the row kernels' scalar forms and the Y'CbCr-plus-black samples all use it.
inline RGB48 YCbCrToRGB16(uint8_t y, uint8_t cb8, uint8_t cr8) {
  const int32_t yy = int32_t(y) * 0x10101;
  const int32_t cb = int32_t(cb8) - 128;
  const int32_t cr = int32_t(cr8) - 128;
  return {YCbCrChannel16(yy + 91881 * cr), YCbCrChannel16(yy - 22554 * cb - 46802 * cr),
          YCbCrChannel16(yy + 116130 * cb)};
}

}  // namespace tp
