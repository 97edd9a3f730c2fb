/*
 * Picks the row-unfilter kernel for an instruction set and keeps the machine's choice in a static
 * made on first use, so later Unfilter calls go straight to the stored kernel.
 */
#include "input/png/unfilter.h"

namespace tp::png {

UnfilterKernels ChooseUnfilterFor(Isa isa) {
  switch (isa) {
#if defined(TP_KERNELS_X86)
    case Isa::kAvx2:  // no AVX2 form; the SSE2 one serves
    case Isa::kSse2:
      return {UnfilterSse2};
#endif
    default:
      return {UnfilterScalar};
  }
}

const UnfilterKernels& UnfilterForMachine() {
  static const UnfilterKernels kernels = ChooseUnfilterFor(MachineIsa());
  return kernels;
}

void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, int bpp) {
  UnfilterForMachine().unfilter(filter, row, prev, n, bpp);
}

}  // namespace tp::png
