#pragma once

// The transform's constants, shared by every form of the inverse DCT, and the line pass of the
// vector forms (idct_<isa>.cc). NOTES.md beside this file says where the constants and the
// rounding terms come from.

#include <cstdint>
#include <cstring>

namespace tp::jpeg::idct {

inline constexpr int32_t W1 = 2841;  // 2048 * sqrt(2) * cos(1 * pi / 16)
inline constexpr int32_t W2 = 2676;  // 2048 * sqrt(2) * cos(2 * pi / 16)
inline constexpr int32_t W3 = 2408;  // 2048 * sqrt(2) * cos(3 * pi / 16)
inline constexpr int32_t W5 = 1609;  // 2048 * sqrt(2) * cos(5 * pi / 16)
inline constexpr int32_t W6 = 1108;  // 2048 * sqrt(2) * cos(6 * pi / 16)
inline constexpr int32_t W7 = 565;   // 2048 * sqrt(2) * cos(7 * pi / 16)

// The vector forms run the scalar form's arithmetic on whole lines at once: a lane per row in the
// row pass and a lane per column in the column pass, with a transpose before each. The scalar
// shortcuts are not plain speed-ups for extreme input (a flat row is dc << 3, which the full pass
// matches only while nothing wraps), so a pass computes everything and then picks the flat value
// for the lines the scalar form would have taken it for.
//
// `Ops` gives the vector type V (32-bit lanes, GCC vector extensions) and Ops::Mul<c>(v), v * c
// in wrapping lanes for a constant 0 <= c < 65536. x[k] holds coefficient k of each lane's line;
// the pass leaves the line's outputs in place. Each form instantiates it with an Ops of its own,
// inside its own unnamed namespace.
template <bool kRow, class Ops>
[[gnu::always_inline]] inline void Pass(typename Ops::V* x) {
  using V = typename Ops::V;
  constexpr int32_t r = kRow ? 0 : 4;
  constexpr int sh = kRow ? 0 : 3;
  const V nonzero_ac = x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7];
  const V dc = x[0];
  V x0 = kRow ? (x[0] << 11) + 128 : (x[0] << 8) + 8192;
  V x1 = x[4] << (kRow ? 11 : 8);
  V x2 = x[6], x3 = x[2], x4 = x[1], x5 = x[7], x6 = x[5], x7 = x[3];
  V x8 = Ops::template Mul<W7>(x4 + x5) + r;
  x4 = (x8 + Ops::template Mul<(W1 - W7)>(x4)) >> sh;
  x5 = (x8 - Ops::template Mul<(W1 + W7)>(x5)) >> sh;
  x8 = Ops::template Mul<W3>(x6 + x7) + r;
  x6 = (x8 - Ops::template Mul<(W3 - W5)>(x6)) >> sh;
  x7 = (x8 - Ops::template Mul<(W3 + W5)>(x7)) >> sh;

  x8 = x0 + x1;
  x0 -= x1;
  x1 = Ops::template Mul<W6>(x3 + x2) + r;
  x2 = (x1 - Ops::template Mul<(W2 + W6)>(x2)) >> sh;
  x3 = (x1 + Ops::template Mul<(W2 - W6)>(x3)) >> sh;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;

  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (Ops::template Mul<181>(x4 + x5) + 128) >> 8;
  x4 = (Ops::template Mul<181>(x4 - x5) + 128) >> 8;

  constexpr int out = kRow ? 8 : 14;
  const V flat_mask = nonzero_ac == 0;
  const V flat = kRow ? dc << 3 : (dc + 32) >> 6;
  const V o[8] = {(x7 + x1) >> out, (x3 + x2) >> out, (x0 + x4) >> out, (x8 + x6) >> out,
                  (x8 - x6) >> out, (x0 - x4) >> out, (x3 - x2) >> out, (x7 - x1) >> out};
  for (int i = 0; i < 8; ++i) x[i] = (flat & flat_mask) | (o[i] & ~flat_mask);
}

// Dequantises the lanes starting at coef into v.
template <class Ops>
[[gnu::always_inline]] inline void Dequantise(typename Ops::V* v, const int32_t* coef,
                                              const int32_t* quant) {
  typename Ops::V c, q;
  std::memcpy(&c, coef, sizeof(c));
  std::memcpy(&q, quant, sizeof(q));
  *v = c * q;
}

// The four-lane forms' transform: the block in two halves, `left` and `right` receiving columns
// 0-3 and 4-7 of each row, transformed and not yet clamped. Ops adds Transpose4(a, b, c, d).
template <class Ops>
[[gnu::always_inline]] inline void FourLanes(const int32_t* coef, const int32_t* quant,
                                             typename Ops::V* left, typename Ops::V* right) {
  for (int i = 0; i < 8; ++i) {
    Dequantise<Ops>(&left[i], coef + 8 * i, quant + 8 * i);
    Dequantise<Ops>(&right[i], coef + 8 * i + 4, quant + 8 * i + 4);
  }
  for (int g = 0; g < 8; g += 4) {
    typename Ops::V x[8] = {left[g],  left[g + 1],  left[g + 2],  left[g + 3],
                            right[g], right[g + 1], right[g + 2], right[g + 3]};
    Ops::Transpose4(x[0], x[1], x[2], x[3]);
    Ops::Transpose4(x[4], x[5], x[6], x[7]);
    Pass<true, Ops>(x);
    Ops::Transpose4(x[0], x[1], x[2], x[3]);
    Ops::Transpose4(x[4], x[5], x[6], x[7]);
    for (int i = 0; i < 4; ++i) left[g + i] = x[i], right[g + i] = x[4 + i];
  }
  Pass<false, Ops>(left);
  Pass<false, Ops>(right);
}

}  // namespace tp::jpeg::idct
