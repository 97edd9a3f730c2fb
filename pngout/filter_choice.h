#pragma once

#include <cstddef>
#include <cstdint>

#include "common/cpu.h"
#include "common/png_format.h"

namespace tp {

// The candidate buffer that receives filter type f: buffer k holds type k.
inline uint8_t* BufferOf(uint8_t* const rows[5], png::RowFilter f) {
  return rows[static_cast<uint8_t>(f)];
}

// Bytes per filter unit: one 8-bit RGBA pixel.
inline constexpr size_t kFilterUnit = 4;

// The cost of one filtered byte: its value read as a signed byte, without the sign.
inline uint32_t FilterByteCost(uint8_t d) { return d < 128 ? d : 256u - d; }

// Picks the filter for one row of n bytes (n a positive multiple of kFilterUnit) and returns its
// type k. rows[k] points at n bytes (after the buffer's filter-type byte); rows[0] holds the
// current row unfiltered, and rows[k] receives the row filtered with type k. prev is the previous
// unfiltered row, all zero for the first row. The cheapest filter wins, candidates tried in the
// order Up, Paeth, None, Sub, Average, a tie going to the earlier one. Candidates that cannot
// win stop early, so losing buffers may be left partly written.
//
// This is the plain scalar form (filter_choice_scalar.cc); every other form chooses exactly as
// this one does and fills the chosen buffer alike.
png::RowFilter ChooseFilterScalar(uint8_t* const rows[5], const uint8_t* prev, size_t n);

using ChooseFilterFn = png::RowFilter (*)(uint8_t* const rows[5], const uint8_t* prev, size_t n);

// The filter choice family: one form per instruction set, each in filter_choice_<isa>.cc.
struct FilterChoiceKernels {
  ChooseFilterFn choose;
};

// The forms for `isa`, which the caller knows this machine runs. An instruction set this
// binary has no form for gets the best lower one, ultimately the scalar form.
FilterChoiceKernels ChooseFilterChoiceFor(Isa isa);

// The forms for this machine, chosen once.
const FilterChoiceKernels& FilterChoiceForMachine();

// The vector forms, named only by ChooseFilterChoiceFor.
png::RowFilter ChooseFilterSse2(uint8_t* const rows[5], const uint8_t* prev, size_t n);
png::RowFilter ChooseFilterAvx2(uint8_t* const rows[5], const uint8_t* prev, size_t n);
png::RowFilter ChooseFilterNeon(uint8_t* const rows[5], const uint8_t* prev, size_t n);

}  // namespace tp
