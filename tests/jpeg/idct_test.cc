#include "input/jpeg/idct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tp::jpeg {
namespace {

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < -128 ? 0 : v > 127 ? 255 : v + 128); }

// The row/column fixed-point transform written plainly, every row and column computed in full.
void PlainIdct(const int32_t* coef, const int32_t* quant, uint8_t* out) {
  constexpr int32_t W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;
  int32_t b[64];
  for (int i = 0; i < 64; ++i) b[i] = coef[i] * quant[i];
  for (int pass = 0; pass < 2; ++pass) {
    for (int line = 0; line < 8; ++line) {
      // Rows first (elements 1 apart), then columns (8 apart).
      int32_t* p = pass == 0 ? b + 8 * line : b + line;
      const int d = pass == 0 ? 1 : 8;
      const int32_t r = pass == 0 ? 0 : 4;  // the column pass rounds its products
      const int sh = pass == 0 ? 0 : 3;
      int32_t x0 = pass == 0 ? (p[0] << 11) + 128 : (p[0] << 8) + 8192;
      int32_t x1 = pass == 0 ? p[4 * d] << 11 : p[4 * d] << 8;
      int32_t x2 = p[6 * d], x3 = p[2 * d], x4 = p[1 * d], x5 = p[7 * d], x6 = p[5 * d],
              x7 = p[3 * d];
      int32_t x8 = W7 * (x4 + x5) + r;
      x4 = (x8 + (W1 - W7) * x4) >> sh;
      x5 = (x8 - (W1 + W7) * x5) >> sh;
      x8 = W3 * (x6 + x7) + r;
      x6 = (x8 - (W3 - W5) * x6) >> sh;
      x7 = (x8 - (W3 + W5) * x7) >> sh;
      x8 = x0 + x1;
      x0 -= x1;
      x1 = W6 * (x3 + x2) + r;
      x2 = (x1 - (W2 + W6) * x2) >> sh;
      x3 = (x1 + (W2 - W6) * x3) >> sh;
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
      const int s = pass == 0 ? 8 : 14;
      const int32_t o[8] = {(x7 + x1) >> s, (x3 + x2) >> s, (x0 + x4) >> s, (x8 + x6) >> s,
                            (x8 - x6) >> s, (x0 - x4) >> s, (x3 - x2) >> s, (x7 - x1) >> s};
      for (int i = 0; i < 8; ++i) p[i * d] = o[i];
    }
  }
  for (int i = 0; i < 64; ++i) out[i] = Clamp(b[i]);
}

// The exact transform in floating point, for checking the fixed-point one stays within 1.
void FloatIdct(const int32_t* coef, uint8_t* out) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
          double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
          s += cu * cv * coef[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
               std::cos((2 * y + 1) * v * M_PI / 16);
        }
      }
      out[8 * y + x] = Clamp(static_cast<int>(std::floor(s / 4 + 0.5)));
    }
  }
}

const int32_t kOnes[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

TEST(InverseDct, DcOnlyBlockIsFlatAtDcOverEight) {
  for (int q : {1, 3, 16}) {
    for (int dc = -1100; dc <= 1100; dc += 7) {
      int32_t coef[64] = {dc};
      int32_t quant[64];
      std::fill(quant, quant + 64, q);
      const uint8_t want = Clamp(static_cast<int>(std::floor(dc * q / 8.0 + 0.5)));
      uint8_t full[64], flat[64];
      InverseDct(coef, quant, full, 8);
      InverseDctDcOnly(dc, q, flat, 8);
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(full[i], want) << "dc " << dc << " q " << q;
        ASSERT_EQ(flat[i], want) << "dc " << dc << " q " << q;
      }
    }
  }
}

TEST(InverseDct, SingleCoefficientMatchesTheCosineWithinOne) {
  for (int k = 0; k < 64; ++k) {
    for (int c : {-300, -17, 1, 40, 255}) {
      int32_t coef[64] = {};
      coef[k] = c;
      uint8_t got[64], exact[64];
      InverseDct(coef, kOnes, got, 8);
      FloatIdct(coef, exact);
      for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(got[i] - exact[i]), 1) << k << " " << c;
    }
  }
}

TEST(InverseDct, StaysWithinOneOfTheExactTransformOnTypicalBlocks) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 500; ++trial) {
    int32_t coef[64] = {};
    coef[0] = static_cast<int32_t>(rng() % 1024) - 512;
    for (int i = 1; i < 64; ++i) {
      if (rng() % 3 == 0) coef[i] = static_cast<int32_t>(rng() % 128) - 64;
    }
    uint8_t got[64], exact[64];
    InverseDct(coef, kOnes, got, 8);
    FloatIdct(coef, exact);
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(got[i] - exact[i]), 1) << trial;
  }
}

class IdctForms : public ::testing::TestWithParam<Isa> {};

// The scalar form's shortcuts, and every vector form's choice of the flat lines, against the
// transform computed in full.
TEST_P(IdctForms, GiveTheSameBitsAsThePlainTransform) {
  const IdctFn idct = ChooseIdctFor(GetParam()).block;
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 20000; ++trial) {
    int32_t coef[64] = {}, quant[64];
    // Sparse blocks exercise the all-zero row and column paths; dense ones the full path.
    const int nonzero = 1 + static_cast<int>(rng() % (trial % 4 == 0 ? 64 : 6));
    const int range = trial % 3 == 0 ? 2048 : 64;
    for (int i = 0; i < nonzero; ++i) {
      coef[rng() % 64] = static_cast<int32_t>(rng() % (2 * range)) - range;
    }
    for (int i = 0; i < 64; ++i) quant[i] = 1 + static_cast<int32_t>(rng() % (trial % 2 ? 8 : 99));
    uint8_t got[64 * 2], want[64];
    idct(coef, quant, got + 3, 16);  // an offset, wider destination
    PlainIdct(coef, quant, want);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) ASSERT_EQ(got[3 + 16 * y + x], want[8 * y + x]) << trial;
    }
  }
}

// Every form must give the scalar form's bytes for any block: the flat-row and flat-column
// shortcuts, blocks with only the upper rows set, and values large enough that the 32-bit
// arithmetic wraps.
TEST_P(IdctForms, MatchTheScalarForm) {
  const IdctFn idct = ChooseIdctFor(GetParam()).block;
  const IdctFn scalar = ChooseIdctFor(Isa::kScalar).block;

  enum Shape { kSparse, kDense, kUpperRows, kFirstColumn, kDcOnly, kHuge };
  std::mt19937 rng(2024);
  auto value = [&](int32_t range) { return static_cast<int32_t>(rng() % (2 * range)) - range; };
  for (int trial = 0; trial < 60000; ++trial) {
    const Shape shape = static_cast<Shape>(trial % 6);
    int32_t coef[64] = {}, quant[64];
    for (int i = 0; i < 64; ++i) quant[i] = 1 + static_cast<int32_t>(rng() % 255);
    switch (shape) {
      case kSparse:
        for (int n = 1 + rng() % 5; n > 0; --n) coef[rng() % 64] = value(1024);
        break;
      case kDense:
        for (int i = 0; i < 64; ++i) coef[i] = value(trial % 12 == 1 ? 2048 : 40);
        break;
      case kUpperRows:
        for (int i = 0; i < 32; ++i) coef[i] = rng() % 3 == 0 ? value(300) : 0;
        break;
      case kFirstColumn:
        for (int i = 0; i < 64; i += 8) coef[i] = value(500);
        break;
      case kDcOnly:
        coef[0] = value(1 << 16);
        break;
      case kHuge:
        // Corrupt data and 16-bit tables: products far past what the fixed point holds.
        for (int i = 0; i < 64; ++i) {
          coef[i] = rng() % 4 == 0 ? static_cast<int32_t>(rng()) : value(1 << 15);
          quant[i] = static_cast<int32_t>(rng() % 65536);
        }
        if (trial % 2) std::fill(coef + 1, coef + 8, 0);  // a flat first row that overflows
        break;
    }
    uint8_t want[16 * 8], got[16 * 8];
    scalar(coef, quant, want, 16);
    std::fill(std::begin(got), std::end(got), 0xA5);
    idct(coef, quant, got, 16);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) {
        // Only the block's eight columns are written; the rest of each row stays untouched.
        const uint8_t expect = x < 8 ? want[16 * y + x] : 0xA5;
        ASSERT_EQ(got[16 * y + x], expect)
            << "trial " << trial << " shape " << shape << " at " << x << "," << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Isas, IdctForms, ::testing::ValuesIn(IsasHere()),
                         [](const ::testing::TestParamInfo<Isa>& i) { return IsaName(i.param); });

}  // namespace
}  // namespace tp::jpeg
