#include "common/paeth.h"
#include "pngout/filter.h"

namespace tp {
namespace {

// Each candidate returns its running cost; once that reaches `best` it stops, having lost.
// The first pixel is always computed in full, since its left neighbours are implicit zeros.

uint64_t FilterUp(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out) {
  uint64_t cost = 0;
  for (size_t i = 0; i < n; ++i) {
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
    if (cost >= best) break;
  }
  return cost;
}

uint64_t FilterPaeth(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out,
                     uint64_t best) {
  uint64_t cost = 0;
  for (size_t i = 0; i < kFilterUnit; ++i) {
    // With no left or upper-left neighbour the predictor is the byte above.
    uint8_t d = uint8_t(cur[i] - PaethPredictor(0, prev[i], 0));
    out[i] = d;
    cost += FilterByteCost(d);
  }
  for (size_t i = kFilterUnit; i < n; ++i) {
    uint8_t d =
        uint8_t(cur[i] - PaethPredictor(cur[i - kFilterUnit], prev[i], prev[i - kFilterUnit]));
    out[i] = d;
    cost += FilterByteCost(d);
    if (cost >= best) break;
  }
  return cost;
}

uint64_t FilterSub(const uint8_t* cur, size_t n, uint8_t* out, uint64_t best) {
  uint64_t cost = 0;
  for (size_t i = 0; i < kFilterUnit; ++i) {
    out[i] = cur[i];
    cost += FilterByteCost(cur[i]);
  }
  for (size_t i = kFilterUnit; i < n; ++i) {
    uint8_t d = uint8_t(cur[i] - cur[i - kFilterUnit]);
    out[i] = d;
    cost += FilterByteCost(d);
    if (cost >= best) break;
  }
  return cost;
}

uint64_t FilterAverage(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out,
                       uint64_t best) {
  uint64_t cost = 0;
  for (size_t i = 0; i < kFilterUnit; ++i) {
    uint8_t d = uint8_t(cur[i] - prev[i] / 2);
    out[i] = d;
    cost += FilterByteCost(d);
  }
  for (size_t i = kFilterUnit; i < n; ++i) {
    uint8_t d = uint8_t(cur[i] - (unsigned(cur[i - kFilterUnit]) + prev[i]) / 2);
    out[i] = d;
    cost += FilterByteCost(d);
    if (cost >= best) break;
  }
  return cost;
}

}  // namespace

int ChooseFilter(uint8_t* const rows[5], const uint8_t* prev, size_t n) {
  const uint8_t* cur = rows[kFilterNone];
  int kind = kFilterUp;
  uint64_t best = FilterUp(cur, prev, n, rows[kFilterUp]);

  if (uint64_t c = FilterPaeth(cur, prev, n, rows[kFilterPaeth], best); c < best) {
    best = c;
    kind = kFilterPaeth;
  }
  if (uint64_t c = CostNone(cur, n, best); c < best) {
    best = c;
    kind = kFilterNone;
  }
  if (uint64_t c = FilterSub(cur, n, rows[kFilterSub], best); c < best) {
    best = c;
    kind = kFilterSub;
  }
  if (uint64_t c = FilterAverage(cur, prev, n, rows[kFilterAverage], best); c < best) {
    kind = kFilterAverage;
  }
  return kind;
}

}  // namespace tp
