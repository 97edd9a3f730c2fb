/*
 * Converts colours between kinds, mostly by way of premultiplied 16-bit channels that are then
 * narrowed or recombined for the target. KindModel puts one such conversion behind the Model
 * interface, and ModelFor hands out its one object per kind, which gives models their identity.
 * Palette instead answers with the nearest of its own entries.
 */
#include "imagemodel/model.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace tp {
namespace {

// Conversions into kinds other than StraightRGBA8 are never asked for by the conversion
// path; they follow the usual definitions so that every model is a complete Model.
template <class T>
T ConvertTo(const Color& c) {
  // A colour already of kind T returns untouched, since the trip through premultiplied form can
  // lose detail under a low alpha.
  if (const auto* same = std::get_if<T>(&c)) return *same;
  RGBA64 p = Premultiplied(c);
  if constexpr (std::is_same_v<T, StraightRGBA8>) {
    return ToStraightRGBA8(c);
  } else if constexpr (std::is_same_v<T, PremulRGBA8>) {
    return {uint8_t(p.r >> 8), uint8_t(p.g >> 8), uint8_t(p.b >> 8), uint8_t(p.a >> 8)};
  } else if constexpr (std::is_same_v<T, PremulRGBA16>) {
    return {uint16_t(p.r), uint16_t(p.g), uint16_t(p.b), uint16_t(p.a)};
  } else if constexpr (std::is_same_v<T, StraightRGBA16>) {
    if (p.a == 0xffff) return {uint16_t(p.r), uint16_t(p.g), uint16_t(p.b), 0xffff};
    // Alpha 0 must leave before the divisions. Otherwise red 0x4000 under alpha 0x8000 gives
    // 0x7fff, cut down and not rounded.
    if (p.a == 0) return {};
    return {uint16_t(p.r * 0xffff / p.a), uint16_t(p.g * 0xffff / p.a),
            uint16_t(p.b * 0xffff / p.a), uint16_t(p.a)};
  } else if constexpr (std::is_same_v<T, Gray8> || std::is_same_v<T, Gray16>) {
    uint32_t y = (19595 * p.r + 38470 * p.g + 7471 * p.b + (1u << 15)) >> 16;
    if constexpr (std::is_same_v<T, Gray8>) {
      return {uint8_t(y >> 8)};
    } else {
      return {uint16_t(y)};
    }
  } else if constexpr (std::is_same_v<T, Alpha8>) {
    return {uint8_t(p.a >> 8)};
  } else if constexpr (std::is_same_v<T, Alpha16>) {
    return {uint16_t(p.a)};
  } else if constexpr (std::is_same_v<T, YCbCr8>) {
    int32_t r = int32_t(p.r >> 8), g = int32_t(p.g >> 8), b = int32_t(p.b >> 8);
    int32_t yy = (19595 * r + 38470 * g + 7471 * b + (1 << 15)) >> 16;
    int32_t cb = -11056 * r - 21712 * g + 32768 * b + (257 << 15);
    int32_t cr = 32768 * r - 27440 * g - 5328 * b + (257 << 15);
    auto clamp8 = [](int32_t v) {
      // Full blue brings cb to exactly 1 << 24, where the shift alone would wrap to 0; this
      // returns 255.
      if (static_cast<uint32_t>(v) & 0xff000000) return v < 0 ? uint8_t(0) : uint8_t(255);
      return uint8_t(v >> 16);
    };
    return {uint8_t(yy), clamp8(cb), clamp8(cr)};
  } else {
    static_assert(std::is_same_v<T, CMYK8>);
    uint32_t r = p.r, g = p.g, b = p.b;
    // The largest channel sets K and the others are measured against it: (0xffff, 0x8080, 0) gives
    // C 0, M 127, Y 255, K 0.
    uint32_t w = std::max({r, g, b});
    if (w == 0) return {0, 0, 0, 0xff};
    return {uint8_t((w - r) * 0xff / w), uint8_t((w - g) * 0xff / w), uint8_t((w - b) * 0xff / w),
            uint8_t(0xff - w / 0x101)};
  }
}

template <class T>
class KindModel final : public Model {
 public:
  Color Convert(const Color& c) const override { return ConvertTo<T>(c); }
};

}  // namespace

template <class T>
const Model& ModelFor() {
  static const KindModel<T> model;
  return model;
}

// The template's body is in this file, so a kind needs a line here for other files to link to its
// model.
template const Model& ModelFor<PremulRGBA8>();
template const Model& ModelFor<PremulRGBA16>();
template const Model& ModelFor<StraightRGBA8>();
template const Model& ModelFor<StraightRGBA16>();
template const Model& ModelFor<Gray8>();
template const Model& ModelFor<Gray16>();
template const Model& ModelFor<Alpha8>();
template const Model& ModelFor<Alpha16>();
template const Model& ModelFor<YCbCr8>();
template const Model& ModelFor<CMYK8>();

void Palette::Grow(size_t n, PremulRGBA8 fill) {
  n = std::min(n, kMaxSize);
  for (; size_ < n; ++size_) Set(size_, fill);
}

void Palette::SetStraightAlphas(std::span<const uint8_t> alpha) {
  const size_t n = std::min(alpha.size(), size_);
  for (size_t i = 0; i < n; ++i) entries_[i].A = alpha[i];
  // The maximum keeps a shorter later call from making straight entries premultiplied again: 10,
  // then 4, leaves 10.
  straight_ = std::max(straight_, n);
}

// An empty palette hands c back unchanged. Squared distances over four 16-bit channels can pass 32
// bits, hence the 64-bit sum, and the strict comparison lets the lowest index win a tie.
Color Palette::Convert(const Color& c) const {
  if (size_ == 0) return c;
  RGBA64 p = Premultiplied(c);
  size_t best = 0;
  uint64_t best_dist = std::numeric_limits<uint64_t>::max();
  for (size_t i = 0; i < size_; ++i) {
    RGBA64 q = Premultiplied((*this)[i]);
    auto sq = [](uint32_t x, uint32_t y) {
      int64_t d = int64_t(x) - int64_t(y);
      return uint64_t(d * d);
    };
    uint64_t dist = sq(p.r, q.r) + sq(p.g, q.g) + sq(p.b, q.b) + sq(p.a, q.a);
    if (dist < best_dist) {
      best_dist = dist;
      best = i;
      if (dist == 0) break;
    }
  }
  return (*this)[best];
}

}  // namespace tp
