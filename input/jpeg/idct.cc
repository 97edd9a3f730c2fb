/*
 * Maps an instruction set to its block transform and sends each InverseDct call through the choice
 * made on first use.
 */
#include "input/jpeg/idct.h"

namespace tp::jpeg {

IdctKernels ChooseIdctFor(Isa isa) {
  switch (isa) {
#if defined(TP_KERNELS_X86)
    case Isa::kAvx2:
      return {InverseDctAvx2};
    case Isa::kSse2:
      return {InverseDctSse2};
#endif
#if defined(TP_KERNELS_NEON)
    case Isa::kNeon:
      return {InverseDctNeon};
#endif
    // An instruction set whose case is not compiled in ends up here.
    default:
      return {InverseDctScalar};
  }
}

const IdctKernels& IdctForMachine() {
  static const IdctKernels kernels = ChooseIdctFor(MachineIsa());
  return kernels;
}

void InverseDct(const int32_t* coef, const int32_t* quant, uint8_t* dst, ptrdiff_t stride) {
  IdctForMachine().block(coef, quant, dst, stride);
}

}  // namespace tp::jpeg
