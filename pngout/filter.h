#pragma once

#include <cstddef>
#include <cstdint>

namespace tp {

// Row filter types of PNG filter method 0.
enum FilterType : uint8_t {
  kFilterNone = 0,
  kFilterSub = 1,
  kFilterUp = 2,
  kFilterAverage = 3,
  kFilterPaeth = 4,
};

// Bytes per filter unit: one 8-bit RGBA pixel.
inline constexpr size_t kFilterUnit = 4;

// The cost of one filtered byte: its value read as a signed byte, without the sign.
inline uint32_t FilterByteCost(uint8_t d) { return d < 128 ? d : 256u - d; }

// The Paeth predictor of left a, up b and upper-left c.
inline uint8_t PaethPredictor(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p;
  int pb = p > b ? p - b : b - p;
  int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return uint8_t(a);
  if (pb <= pc) return uint8_t(b);
  return uint8_t(c);
}

// Picks the filter for one row of n bytes (n a positive multiple of kFilterUnit) and returns its
// type k. rows[k] points at n bytes (after the buffer's filter-type byte); rows[0] holds the
// current row unfiltered, and rows[k] receives the row filtered with type k. prev is the previous
// unfiltered row, all zero for the first row. The cheapest filter wins, candidates tried in the
// order Up, Paeth, None, Sub, Average, a tie going to the earlier one. Candidates that cannot
// win stop early, so losing buffers may be left partly written.
//
// This is the plain scalar form; any faster form must choose exactly as this one does.
int ChooseFilter(uint8_t* const rows[5], const uint8_t* prev, size_t n);

}  // namespace tp

namespace tp {

// Instruction sets with their own form of ChooseFilter.
enum class FilterIsa { kScalar, kSse2, kAvx2 };

using ChooseFilterFn = int (*)(uint8_t* const rows[5], const uint8_t* prev, size_t n);

// The form of ChooseFilter for `isa`, or nullptr when this build or this processor lacks it.
// Every form chooses exactly as the scalar one and fills the chosen buffer alike.
ChooseFilterFn ChooseFilterFor(FilterIsa isa);

// The fastest form this processor runs, picked once.
ChooseFilterFn FastChooseFilter();

}  // namespace tp
