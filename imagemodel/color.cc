/*
 * Gives each colour kind a premultiplied 16-bit reading, on which the conversion to straight 8-bit
 * output rests; 8-bit channels are widened by 257, so that 0xff becomes exactly 0xffff.
 */
#include "imagemodel/color.h"

namespace tp {

RGBA64 PremulRGBA8::Premultiplied() const { return {R * 257u, G * 257u, B * 257u, A * 257u}; }
RGBA64 PremulRGBA16::Premultiplied() const { return {R, G, B, A}; }
RGBA64 StraightRGBA8::Premultiplied() const {
  uint32_t a = A * 257u;
  return {R * 257u * A / 255u, G * 257u * A / 255u, B * 257u * A / 255u, a};
}
RGBA64 StraightRGBA16::Premultiplied() const {
  uint32_t a = A;
  // The largest product, 0xffff * 0xffff = 4294836225, still fits in 32 bits, so no wider type is
  // needed.
  return {R * a / 0xffff, G * a / 0xffff, B * a / 0xffff, a};
}
RGBA64 Gray8::Premultiplied() const {
  uint32_t y = Y * 257u;
  return {y, y, y, 0xffff};
}
RGBA64 Gray16::Premultiplied() const { return {Y, Y, Y, 0xffff}; }
RGBA64 Alpha8::Premultiplied() const {
  uint32_t a = A * 257u;
  return {a, a, a, a};
}
RGBA64 Alpha16::Premultiplied() const { return {A, A, A, A}; }

RGBA64 YCbCr8::Premultiplied() const {
  const RGB48 c = YCbCrToRGB16(Y, Cb, Cr);
  return {c.r, c.g, c.b, 0xffff};
}

RGBA64 CMYK8::Premultiplied() const {
  // The light that black lets through scales the other three: K = 255 gives w = 0, so black
  // whatever C, M and Y hold.
  uint32_t w = 0xffff - K * 257u;
  return {(0xffff - C * 257u) * w / 0xffff, (0xffff - M * 257u) * w / 0xffff,
          (0xffff - Y * 257u) * w / 0xffff, 0xffff};
}

RGBA64 Premultiplied(const Color& c) {
  return std::visit([](const auto& v) { return v.Premultiplied(); }, c);
}

StraightRGBA8 ToStraightRGBA8(const Color& c) {
  if (const auto* s = std::get_if<StraightRGBA8>(&c)) return *s;
  RGBA64 p = Premultiplied(c);
  return StraightFromPremultiplied(p.r, p.g, p.b, p.a);
}

}  // namespace tp
