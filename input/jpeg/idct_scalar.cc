#include <algorithm>
#include <cstring>

#include "input/jpeg/idct.h"
#include "input/jpeg/idct_pass.h"

// See NOTES.md beside this file for where the constants and the rounding terms come from.

namespace tp::jpeg {
namespace {

using namespace idct;

inline uint8_t LevelShift(int32_t v) {
  return static_cast<uint8_t>(std::clamp(v, -128, 127) + 128);  // branch-free
}

// One row, in place: output scaled by 8 relative to the column stage's input.
inline void RowFull(int32_t* b) {
  int32_t x0 = (b[0] << 11) + 128;
  int32_t x1 = b[4] << 11;
  int32_t x2 = b[6], x3 = b[2], x4 = b[1], x5 = b[7], x6 = b[5], x7 = b[3];
  int32_t x8 = W7 * (x4 + x5);
  x4 = x8 + (W1 - W7) * x4;
  x5 = x8 - (W1 + W7) * x5;
  x8 = W3 * (x6 + x7);
  x6 = x8 - (W3 - W5) * x6;
  x7 = x8 - (W3 + W5) * x7;

  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2);
  x2 = x1 - (W2 + W6) * x2;
  x3 = x1 + (W2 - W6) * x3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;

  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;

  b[0] = (x7 + x1) >> 8;
  b[1] = (x3 + x2) >> 8;
  b[2] = (x0 + x4) >> 8;
  b[3] = (x8 + x6) >> 8;
  b[4] = (x8 - x6) >> 8;
  b[5] = (x0 - x4) >> 8;
  b[6] = (x3 - x2) >> 8;
  b[7] = (x7 - x1) >> 8;
}

// One column of the row-transformed block, giving eight signed samples. With `upper_only` the
// caller knows rows 4 to 7 are zero, and their terms drop out without changing the result.
template <bool upper_only>
inline void ColumnFull(const int32_t* b, int32_t* out) {
  int32_t x0 = (b[8 * 0] << 8) + 8192;
  int32_t x1 = upper_only ? 0 : b[8 * 4] << 8;
  int32_t x2 = upper_only ? 0 : b[8 * 6], x3 = b[8 * 2], x4 = b[8 * 1];
  int32_t x5 = upper_only ? 0 : b[8 * 7], x6 = upper_only ? 0 : b[8 * 5], x7 = b[8 * 3];
  int32_t x8 = W7 * (x4 + x5) + 4;
  x4 = (x8 + (W1 - W7) * x4) >> 3;
  x5 = (x8 - (W1 + W7) * x5) >> 3;
  x8 = W3 * (x6 + x7) + 4;
  x6 = (x8 - (W3 - W5) * x6) >> 3;
  x7 = (x8 - (W3 + W5) * x7) >> 3;

  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2) + 4;
  x2 = (x1 - (W2 + W6) * x2) >> 3;
  x3 = (x1 + (W2 - W6) * x3) >> 3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;

  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;

  out[0] = (x7 + x1) >> 14;
  out[1] = (x3 + x2) >> 14;
  out[2] = (x0 + x4) >> 14;
  out[3] = (x8 + x6) >> 14;
  out[4] = (x8 - x6) >> 14;
  out[5] = (x0 - x4) >> 14;
  out[6] = (x3 - x2) >> 14;
  out[7] = (x7 - x1) >> 14;
}

template <bool upper_only>
inline void Columns(const int32_t* b, uint8_t* dst, ptrdiff_t stride) {
  for (int c = 0; c < 8; ++c) {
    const int32_t* col = b + c;
    uint8_t* d = dst + c;
    // A column with no AC terms is flat: (dc + 32) >> 6 everywhere.
    if ((col[8] | col[16] | col[24] | (upper_only ? 0 : col[32] | col[40] | col[48] | col[56])) ==
        0) {
      uint8_t v = LevelShift((col[0] + 32) >> 6);
      for (int i = 0; i < 8; ++i) d[i * stride] = v;
      continue;
    }
    int32_t out[8];
    ColumnFull<upper_only>(col, out);
    for (int i = 0; i < 8; ++i) d[i * stride] = LevelShift(out[i]);
  }
}

}  // namespace

void InverseDctScalar(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride) {
  int32_t b[64];
  for (int i = 0; i < 64; ++i) b[i] = coef[i] * quant[i];

  for (int r = 0; r < 8; ++r) {
    int32_t* row = b + 8 * r;
    // A row with no AC terms transforms to its DC term times 8 in every place.
    if ((row[1] | row[2] | row[3] | row[4] | row[5] | row[6] | row[7]) == 0) {
      int32_t v = row[0] << 3;
      for (int i = 0; i < 8; ++i) row[i] = v;
      continue;
    }
    RowFull(row);
  }

  int32_t lower = 0;
  for (int i = 32; i < 64; ++i) lower |= b[i];
  if (lower == 0) {
    Columns<true>(b, dst, stride);
  } else {
    Columns<false>(b, dst, stride);
  }
}

void InverseDctDcOnly(int32_t coef0, int32_t quant0, uint8_t* dst, ptrdiff_t stride) {
  uint8_t v = LevelShift((((coef0 * quant0) << 3) + 32) >> 6);
  for (int r = 0; r < 8; ++r) std::memset(dst + r * stride, v, 8);
}

}  // namespace tp::jpeg
