#include "pngout/filter_choice.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/paeth.h"
#include "png_reader.h"

namespace tp {
namespace {

using test::NaiveChoice;
using test::NaiveFilter;

TEST(FilterByteCost, SignedMagnitude) {
  const std::pair<uint8_t, uint32_t> cases[] = {{0, 0},     {1, 1},     {127, 127},
                                                {128, 128}, {129, 127}, {255, 1}};
  for (auto [d, want] : cases) EXPECT_EQ(FilterByteCost(d), want) << int(d);
}

TEST(PaethPredictor, TiesPreferLeftThenUp) {
  struct Case {
    int a, b, c, want;
  };
  const Case cases[] = {
      {0, 0, 0, 0}, {10, 20, 10, 20},   {20, 10, 10, 20},     {10, 10, 20, 10},
      {5, 9, 7, 7}, {255, 0, 128, 128}, {100, 200, 150, 150}, {3, 3, 3, 3},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(PaethPredictor(k.a, k.b, k.c), k.want) << k.a << " " << k.b << " " << k.c;
  }
}

// Runs ChooseFilterScalar on one row and checks it against full sums, including the bytes of the
// buffer it picks.
void CheckRow(const std::vector<uint8_t>& cur, const std::vector<uint8_t>* prev) {
  const size_t n = cur.size();
  std::vector<uint8_t> zero(n, 0);
  const uint8_t* p = prev ? prev->data() : zero.data();
  std::vector<std::vector<uint8_t>> bufs(5, std::vector<uint8_t>(n, 0xEE));
  bufs[0] = cur;
  uint8_t* const rows[5] = {bufs[0].data(), bufs[1].data(), bufs[2].data(), bufs[3].data(),
                            bufs[4].data()};
  const int got = static_cast<int>(ChooseFilterScalar(rows, p, n));
  int want = NaiveChoice(cur.data(), prev ? prev->data() : nullptr, n);
  ASSERT_EQ(got, want);
  EXPECT_EQ(bufs[got], NaiveFilter(got, cur.data(), prev ? prev->data() : nullptr, n));
  EXPECT_EQ(bufs[0], cur) << "the unfiltered row must stay intact";
}

// Value ranges from wide (few ties) to tiny (many ties, and many candidates cut off early).
TEST(ChooseFilter, MatchesFullSumsOnRandomRows) {
  std::mt19937 rng(12345);
  const int ranges[] = {256, 16, 3, 2, 1};
  const size_t widths[] = {1, 2, 3, 7, 64};
  for (int range : ranges) {
    for (size_t w : widths) {
      for (int iter = 0; iter < 200; ++iter) {
        std::vector<uint8_t> prev(4 * w), cur(4 * w);
        int base = int(rng() % 256);
        for (auto& v : prev) v = uint8_t(base + int(rng() % range));
        for (auto& v : cur) v = uint8_t(base + int(rng() % range));
        SCOPED_TRACE(::testing::Message() << "range " << range << " width " << w);
        CheckRow(cur, iter % 4 == 0 ? nullptr : &prev);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Rows built so that two candidates cost the same: the earlier one in Up, Paeth, None, Sub,
// Average must win.
TEST(ChooseFilter, TiesGoToEarlierCandidate) {
  struct Case {
    const char* name;
    std::vector<uint8_t> prev, cur;
    png::RowFilter want;
  };
  const Case cases[] = {
      // All zero: every filter costs 0.
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, png::RowFilter::kUp},
      // First row of a uniform colour: Paeth (same as Sub here) reaches 1/2 the cost of Up/None.
      {"uniform first row",
       {0, 0, 0, 0, 0, 0, 0, 0},
       {9, 9, 9, 9, 9, 9, 9, 9},
       png::RowFilter::kPaeth},
      // Above row equal to the row: Up costs 0.
      {"repeat of above", {5, 6, 7, 8, 1, 2, 3, 4}, {5, 6, 7, 8, 1, 2, 3, 4}, png::RowFilter::kUp},
      // Zero row under a non-zero one: None costs 0, Up does not.
      {"zero under colour",
       {50, 50, 50, 50, 50, 50, 50, 50},
       {0, 0, 0, 0, 0, 0, 0, 0},
       png::RowFilter::kNone},
      // Up, None and Average all cost 2; Paeth and Sub cost 3.
      {"up none average tie",
       {0, 0, 0, 0, 0, 0, 0, 0},
       {1, 0, 0, 0, 255, 0, 0, 0},
       png::RowFilter::kUp},
      // A flat row under a step: only Sub sees the flatness.
      {"sub wins",
       {0, 0, 0, 0, 200, 200, 200, 200},
       {10, 10, 10, 10, 10, 10, 10, 10},
       png::RowFilter::kSub},
      // Second pixel is the mean of its left and upper neighbours.
      {"average wins",
       {0, 0, 0, 0, 20, 20, 20, 20},
       {10, 10, 10, 10, 15, 15, 15, 15},
       png::RowFilter::kAverage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRow(c.cur, &c.prev);
    std::vector<std::vector<uint8_t>> bufs(5, std::vector<uint8_t>(c.cur.size()));
    bufs[0] = c.cur;
    uint8_t* const rows[5] = {bufs[0].data(), bufs[1].data(), bufs[2].data(), bufs[3].data(),
                              bufs[4].data()};
    EXPECT_EQ(ChooseFilterScalar(rows, c.prev.data(), c.cur.size()), c.want);
  }
}

// Every form for the instruction sets this machine runs against the scalar ChooseFilterScalar: same
// choice, ties included, and the same bytes in the chosen buffer. Widths cover every tail length
// of the vector loops and rows long enough to stop early; small value ranges make equal costs
// common.
class FilterChoiceForms : public ::testing::TestWithParam<Isa> {};

TEST_P(FilterChoiceForms, MatchScalarOnRandomRows) {
  const ChooseFilterFn choose = ChooseFilterChoiceFor(GetParam()).choose;
  std::vector<size_t> widths;
  for (size_t w = 1; w <= 70; ++w) widths.push_back(w);
  for (size_t w : {255, 256, 1000, 4099}) widths.push_back(w);
  enum Shape { kRandom, kGradient, kFirstRow };
  const int ranges[] = {256, 16, 3, 2, 1};

  std::mt19937 rng(777);
  for (size_t w : widths) {
    const size_t n = 4 * w;
    const int iters = w <= 70 ? 40 : 8;
    for (int iter = 0; iter < iters; ++iter) {
      const int range = ranges[iter % 5];
      const Shape shape = Shape((iter / 5) % 3);
      std::vector<uint8_t> prev(n, 0), cur(n);
      const int base = int(rng() % 256);
      for (size_t i = 0; i < n; ++i) {
        const int noise = int(rng() % range);
        // Gradients let Sub, Average and Paeth win; random rows favour Up and None.
        const int ramp = shape == kGradient ? int(i / 4) * (1 + iter % 3) : 0;
        cur[i] = uint8_t(base + ramp + noise);
        if (shape != kFirstRow) prev[i] = uint8_t(base + ramp / 2 + int(rng() % range));
      }
      std::vector<std::vector<uint8_t>> want(5, std::vector<uint8_t>(n, 0xEE)), got = want;
      want[0] = got[0] = cur;
      uint8_t* const want_rows[5] = {want[0].data(), want[1].data(), want[2].data(), want[3].data(),
                                     want[4].data()};
      uint8_t* const got_rows[5] = {got[0].data(), got[1].data(), got[2].data(), got[3].data(),
                                    got[4].data()};
      const png::RowFilter k = ChooseFilterScalar(want_rows, prev.data(), n);
      ASSERT_EQ(choose(got_rows, prev.data(), n), k)
          << "width " << w << " range " << range << " shape " << int(shape);
      ASSERT_EQ(got[size_t(k)], want[size_t(k)]) << "width " << w;
      ASSERT_EQ(got[0], cur) << "changed the unfiltered row";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Isas, FilterChoiceForms, ::testing::ValuesIn(IsasHere()),
                         [](const ::testing::TestParamInfo<Isa>& i) { return IsaName(i.param); });

// The writer runs the machine's form; an instruction set without a form of its own gets the
// scalar one rather than nothing.
TEST(FilterChoice, WriterRunsTheMachinesFormAndEveryIsaHasOne) {
  EXPECT_EQ(FilterChoiceForMachine().choose, ChooseFilterChoiceFor(MachineIsa()).choose);
  EXPECT_EQ(ChooseFilterChoiceFor(Isa::kScalar).choose, &ChooseFilterScalar);
  for (Isa isa : {Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kNeon}) {
    EXPECT_NE(ChooseFilterChoiceFor(isa).choose, nullptr) << IsaName(isa);
  }
}

}  // namespace
}  // namespace tp
