// Unfiltering: every form this machine runs, the scalar reference among them, against a
// byte-by-byte definition, on random rows and on rows built to hit the Paeth predictor's ties.
#include "input/png/unfilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "png_reader.h"

namespace tp::png {
namespace {

using Bytes = std::vector<uint8_t>;

// The textbook definition: each byte from its decoded left (a), above (b) and upper-left (c)
// neighbours.
Bytes Definition(uint8_t filter, Bytes row, const Bytes& prev, int bpp) {
  for (size_t i = 0; i < row.size(); ++i) {
    const int a = i >= size_t(bpp) ? row[i - bpp] : 0;
    const int b = prev[i];
    const int c = i >= size_t(bpp) ? prev[i - bpp] : 0;
    row[i] = uint8_t(row[i] + test::ReferencePredictor(filter, a, b, c));
  }
  return row;
}

// Byte sources: uniform noise, and a few values far apart so that the distances tie often.
uint8_t Draw(std::mt19937& rng, int kind) {
  static constexpr uint8_t kFew[] = {0, 1, 127, 128, 254, 255};
  return kind == 0 ? uint8_t(rng()) : kFew[rng() % 6];
}

class UnfilterForms : public ::testing::TestWithParam<Isa> {};

TEST_P(UnfilterForms, MatchDefinition) {
  const UnfilterFn unfilter = ChooseUnfilterFor(GetParam()).unfilter;
  std::mt19937 rng(7);
  for (int bpp : {1, 2, 3, 4, 6, 8}) {
    for (uint8_t filter = 0; filter <= 4; ++filter) {
      for (int kind = 0; kind < 2; ++kind) {
        // Whole pixels from none to a width past several vector lengths, then odd lengths that
        // only the byte-level paths see.
        std::vector<size_t> lengths;
        for (size_t px = 0; px <= 40; ++px) lengths.push_back(px * bpp);
        lengths.insert(lengths.end(), {1, 5, 7, 17, 33, 1001});
        for (size_t n : lengths) {
          for (int trial = 0; trial < 4; ++trial) {
            Bytes row(n), prev(n);
            for (auto& v : row) v = Draw(rng, kind);
            for (auto& v : prev) v = Draw(rng, kind);
            const Bytes want = Definition(filter, row, prev, bpp);
            unfilter(filter, row.data(), prev.data(), n, bpp);
            ASSERT_EQ(row, want) << "filter " << int(filter) << " bpp " << bpp << " n " << n;
          }
        }
      }
    }
  }
}

// Rows inside a larger buffer: nothing before or after the row is read into the result or
// written, whatever the alignment.
TEST_P(UnfilterForms, StayInsideTheRow) {
  const UnfilterFn unfilter = ChooseUnfilterFor(GetParam()).unfilter;
  std::mt19937 rng(3);
  for (int bpp : {1, 2, 3, 4, 6, 8}) {
    for (uint8_t filter = 1; filter <= 4; ++filter) {
      for (size_t offset = 0; offset < 4; ++offset) {
        const size_t n = 13 * bpp;
        Bytes buf(n + 32), prev(n + 32);
        for (auto& v : buf) v = uint8_t(rng());
        for (auto& v : prev) v = uint8_t(rng());
        Bytes row(buf.begin() + offset, buf.begin() + offset + n);
        Bytes above(prev.begin() + offset, prev.begin() + offset + n);
        Bytes want = buf;
        const Bytes decoded = Definition(filter, row, above, bpp);
        std::copy(decoded.begin(), decoded.end(), want.begin() + offset);
        unfilter(filter, buf.data() + offset, prev.data() + offset, n, bpp);
        ASSERT_EQ(buf, want) << "filter " << int(filter) << " bpp " << bpp;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Isas, UnfilterForms, ::testing::ValuesIn(IsasHere()),
                         [](const ::testing::TestParamInfo<Isa>& i) { return IsaName(i.param); });

}  // namespace
}  // namespace tp::png
