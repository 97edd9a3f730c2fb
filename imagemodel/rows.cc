#include "imagemodel/rows.h"

namespace tp {

RowKernels ChooseRowKernelsFor(Isa isa) {
  switch (isa) {
    case Isa::kAvx2:  // no wider forms: AVX2 machines run the SSE2 ones
    case Isa::kSse2:
#ifdef TP_KERNELS_X86
      return RowKernelsSse2();
#else
      return RowKernelsScalar();
#endif
    case Isa::kNeon:
    case Isa::kScalar:
      return RowKernelsScalar();
  }
  return RowKernelsScalar();
}

const RowKernels& RowKernelsForMachine() {
  static const RowKernels kernels = ChooseRowKernelsFor(MachineIsa());
  return kernels;
}

}  // namespace tp
