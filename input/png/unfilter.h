#pragma once

#include <cstddef>
#include <cstdint>

#include "common/cpu.h"
#include "common/png_format.h"

namespace tp::png {

// Undoes a row filter in place. `row` and `prev` hold `n` bytes each (no filter byte); `prev`
// is the row above after its own unfiltering, all zero for the first row of a pass. `bpp` is
// the filter's byte distance: bytes per pixel, at least 1. The filter type must be a RowFilter.
// Runs the form for this machine, chosen once; every form gives the scalar form's bytes.
void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, int bpp);

using UnfilterFn = void (*)(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, int bpp);

// The unfiltering family: one form per instruction set, each in unfilter_<isa>.cc.
struct UnfilterKernels {
  UnfilterFn unfilter;
};

// The forms for `isa`, which the caller knows this machine runs. An instruction set this
// binary has no form for gets the best lower one, ultimately the scalar form.
UnfilterKernels ChooseUnfilterFor(Isa isa);

// The forms for this machine, chosen once.
const UnfilterKernels& UnfilterForMachine();

// The forms, named only by ChooseUnfilterFor (and the SSE2 form, which hands the cases it has
// nothing faster for to the scalar one). The scalar form is the reference.
void UnfilterScalar(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, int bpp);
void UnfilterSse2(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, int bpp);

}  // namespace tp::png
