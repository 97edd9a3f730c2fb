#pragma once

// The transform's constants and its line pass, shared by every form of the inverse DCT
// (idct_<isa>.cc). NOTES.md beside this file says where the constants and the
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

// One line pass of the transform, on whole lines at once: x[k] holds coefficient k of each
// lane's line, and the line's outputs replace it (row pass: times 8; column pass: the signed
// samples). Every form runs it: the scalar one with one plain int32_t lane, a line at a time;
// the vector forms with a lane per row in the row pass and a lane per column in the column
// pass, a transpose before each.
//
// `Ops` gives the lane type V (int32_t, or 32-bit lanes with GCC vector extensions) and
// Ops::Mul<c>(v), v * c in wrapping lanes for a constant 0 <= c < 65536. Each form instantiates
// it with an Ops of its own, inside its own unnamed namespace, so that no instantiation is
// shared with the file compiled with -mavx2.
template <bool kRow, class Ops>
[[gnu::always_inline]] inline void Line(typename Ops::V* x) {
  using V = typename Ops::V;
  constexpr int32_t r = kRow ? 0 : 4;
  constexpr int sh = kRow ? 0 : 3;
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
  x[0] = (x7 + x1) >> out;
  x[1] = (x3 + x2) >> out;
  x[2] = (x0 + x4) >> out;
  x[3] = (x8 + x6) >> out;
  x[4] = (x8 - x6) >> out;
  x[5] = (x0 - x4) >> out;
  x[6] = (x3 - x2) >> out;
  x[7] = (x7 - x1) >> out;
}

// The value every output of a line with no AC terms takes: dc << 3 in the row pass,
// (dc + 32) >> 6 in the column pass.
template <bool kRow, class Ops>
[[gnu::always_inline]] inline typename Ops::V Flat(typename Ops::V dc) {
  return kRow ? dc << 3 : (dc + 32) >> 6;
}

// The vector forms' pass: Line on every lane, then the flat value for the lines the scalar form
// would have taken its shortcut for. That choice is not a plain speed-up for extreme input (a
// flat row is dc << 3, which the full pass matches only while nothing wraps), so the vector
// forms compute everything and then pick.
template <bool kRow, class Ops>
[[gnu::always_inline]] inline void Pass(typename Ops::V* x) {
  using V = typename Ops::V;
  const V flat_mask = (x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0;
  const V flat = Flat<kRow, Ops>(x[0]);
  Line<kRow, Ops>(x);
  for (int i = 0; i < 8; ++i) x[i] = (flat & flat_mask) | (x[i] & ~flat_mask);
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
