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

// The line pass on one plain lane: a line at a time.
struct ScalarOps {
  using V = int32_t;
  template <int32_t c>
  [[gnu::always_inline]] static V Mul(V v) {
    return v * c;
  }
};

template <bool upper_only>
inline void Columns(const int32_t* b, uint8_t* dst, ptrdiff_t stride) {
  for (int c = 0; c < 8; ++c) {
    const int32_t* col = b + c;
    uint8_t* d = dst + c;
    // A column with no AC terms is flat: (dc + 32) >> 6 everywhere.
    if ((col[8] | col[16] | col[24] | (upper_only ? 0 : col[32] | col[40] | col[48] | col[56])) ==
        0) {
      uint8_t v = LevelShift(Flat<false, ScalarOps>(col[0]));
      for (int i = 0; i < 8; ++i) d[i * stride] = v;
      continue;
    }
    // With `upper_only` the caller knows rows 4 to 7 are zero, and their terms drop out.
    int32_t x[8];
    for (int i = 0; i < 8; ++i) x[i] = upper_only && i >= 4 ? 0 : col[8 * i];
    Line<false, ScalarOps>(x);
    for (int i = 0; i < 8; ++i) d[i * stride] = LevelShift(x[i]);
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
      int32_t v = Flat<true, ScalarOps>(row[0]);
      for (int i = 0; i < 8; ++i) row[i] = v;
      continue;
    }
    Line<true, ScalarOps>(row);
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
  uint8_t v = LevelShift(Flat<false, ScalarOps>(Flat<true, ScalarOps>(coef0 * quant0)));
  for (int r = 0; r < 8; ++r) std::memset(dst + r * stride, v, 8);
}

}  // namespace tp::jpeg
