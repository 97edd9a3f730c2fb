#pragma once

#include <span>

namespace tp {

// The instruction sets kernels are written for. Every kernel family has a scalar form that
// builds anywhere; vector forms build only on their architecture.
enum class Isa { kScalar, kSse2, kAvx2, kNeon };

// The best instruction set this machine runs among those this build has kernels for, found
// once, on the first call.
Isa MachineIsa();

// Every instruction set this build has kernels for and this machine runs, scalar first. Tests
// hold each vector form to the scalar one over this list.
std::span<const Isa> IsasHere();

const char* IsaName(Isa isa);

}  // namespace tp
