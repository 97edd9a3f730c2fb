/*
 * Maps an instruction set to its row filter chooser and keeps the running machine's pick for later
 * calls.
 */
#include "pngout/filter_choice.h"

namespace tp {

FilterChoiceKernels ChooseFilterChoiceFor(Isa isa) {
  switch (isa) {
#if defined(TP_KERNELS_X86)
    case Isa::kAvx2:
      return {ChooseFilterAvx2};
    case Isa::kSse2:
      return {ChooseFilterSse2};
#endif
#if defined(TP_KERNELS_NEON)
    case Isa::kNeon:
      return {ChooseFilterNeon};
#endif
    // Also catches sets whose cases are compiled out, so choose is never null.
    default:
      return {ChooseFilterScalar};
  }
}

const FilterChoiceKernels& FilterChoiceForMachine() {
  // Initialised on the first call only, even when threads race.
  static const FilterChoiceKernels kernels = ChooseFilterChoiceFor(MachineIsa());
  return kernels;
}

}  // namespace tp
