/*
 * Tries the five PNG row filters one byte at a time and keeps the one whose output has the lowest
 * total cost. Up runs first and in full, which gives the others a cost to beat. Each later
 * candidate writes its own buffer, except None, whose output is the current row itself, and gives
 * up once it cannot win. The returned kind tells the caller which buffer holds the finished row.
 */
#include "common/paeth.h"
#include "pngout/filter_choice.h"

namespace tp {
namespace {

// Each candidate returns its running cost; once that reaches `best` it stops, having lost.
// The first pixel is always computed in full, since its left neighbours are implicit zeros.

uint64_t FilterUp(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out) {
  uint64_t cost = 0;
  for (size_t i = 0; i < n; ++i) {
    // The difference wraps modulo 256, as PNG filtering requires: 3 - 5 is stored as 254.
    uint8_t d = uint8_t(cur[i] - prev[i]);
    out[i] = d;
    cost += FilterByteCost(d);
  }
  return cost;
}

uint64_t CostNone(const uint8_t* cur, size_t n, uint64_t best) {
  uint64_t cost = 0;
  for (size_t i = 0; i < n; ++i) {
    cost += FilterByteCost(cur[i]);
    // Stopping at equality is enough, because the caller accepts only a cost strictly below
    // `best`.
    if (cost >= best) break;
  }
  return cost;
}

// A filter that predicts each byte from its left, upper and upper-left neighbours, through
// `predict(left, up, up_left)`.
template <class Predict>
[[gnu::always_inline]] inline uint64_t FilterFromNeighbours(const uint8_t* cur, const uint8_t* prev,
                                                            size_t n, uint8_t* out, uint64_t best,
                                                            Predict predict) {
  uint64_t cost = 0;
  // This loop does not test n, so a row must hold at least kFilterUnit bytes. For an upper byte of
  // 10, Paeth predicts 10, Average 5 and Sub 0.
  for (size_t i = 0; i < kFilterUnit; ++i) {
    uint8_t d = uint8_t(cur[i] - predict(0, prev[i], 0));
    out[i] = d;
    cost += FilterByteCost(d);
  }
  for (size_t i = kFilterUnit; i < n; ++i) {
    // Neighbours come from the unfiltered `cur`, never from `out`, since a PNG decoder predicts
    // from bytes it has already restored.
    uint8_t d = uint8_t(cur[i] - predict(cur[i - kFilterUnit], prev[i], prev[i - kFilterUnit]));
    out[i] = d;
    cost += FilterByteCost(d);
    // Leaves the rest of `out` unwritten; the returned cost is then at least `best`, so this
    // buffer is not chosen.
    if (cost >= best) break;
  }
  return cost;
}

uint64_t FilterPaeth(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out,
                     uint64_t best) {
  return FilterFromNeighbours(
      cur, prev, n, out, best,
      [](uint8_t left, uint8_t up, uint8_t up_left) { return PaethPredictor(left, up, up_left); });
}

uint64_t FilterSub(const uint8_t* cur, size_t n, uint8_t* out, uint64_t best) {
  // `cur` stands in for the previous row, which the predictor ignores.
  return FilterFromNeighbours(cur, cur, n, out, best,
                              [](uint8_t left, uint8_t, uint8_t) { return left; });
}

uint64_t FilterAverage(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out,
                       uint64_t best) {
  return FilterFromNeighbours(cur, prev, n, out, best, [](uint8_t left, uint8_t up, uint8_t) {
    // The sum is wider than a byte and the halving rounds down: 255 + 254 = 509 gives 254.
    return uint8_t((unsigned(left) + up) / 2);
  });
}

}  // namespace

// Ties go to the earlier candidate, in the order Up, Paeth, None, Sub, Average, so reordering the
// trials can change the chosen filter.
png::RowFilter ChooseFilterScalar(uint8_t* const rows[5], const uint8_t* prev, size_t n) {
  const uint8_t* cur = BufferOf(rows, png::RowFilter::kNone);
  png::RowFilter kind = png::RowFilter::kUp;
  uint64_t best = FilterUp(cur, prev, n, BufferOf(rows, png::RowFilter::kUp));

  if (uint64_t c = FilterPaeth(cur, prev, n, BufferOf(rows, png::RowFilter::kPaeth), best);
      c < best) {
    best = c;
    kind = png::RowFilter::kPaeth;
  }
  if (uint64_t c = CostNone(cur, n, best); c < best) {
    best = c;
    kind = png::RowFilter::kNone;
  }
  if (uint64_t c = FilterSub(cur, n, BufferOf(rows, png::RowFilter::kSub), best); c < best) {
    best = c;
    kind = png::RowFilter::kSub;
  }
  if (uint64_t c = FilterAverage(cur, prev, n, BufferOf(rows, png::RowFilter::kAverage), best);
      c < best) {
    // `best` is left as it was, since no later candidate reads it.
    kind = png::RowFilter::kAverage;
  }
  return kind;
}

}  // namespace tp
