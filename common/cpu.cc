/*
 * Detects the usable instruction sets once, on first use, and serves later queries from that
 * static list. Detection adds them from weakest to strongest.
 */
#include "common/cpu.h"

#include <array>

namespace tp {
namespace {

struct Found {
  std::array<Isa, 4> list{};
  size_t count = 0;
  void Add(Isa isa) { list[count++] = isa; }
};

Found Detect() {
  Found f;
  f.Add(Isa::kScalar);
#if defined(__x86_64__) || defined(_M_X64)
  f.Add(Isa::kSse2);  // part of every x86-64 processor
  // Sets up the processor data that __builtin_cpu_supports reads.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) f.Add(Isa::kAvx2);
#elif defined(__aarch64__)
  f.Add(Isa::kNeon);  // part of every 64-bit ARM processor
#endif
  return f;
}

const Found& Machine() {
  static const Found found = Detect();
  return found;
}

}  // namespace

// Takes the last entry as the best, so a new set must be added in order of strength.
Isa MachineIsa() { return Machine().list[Machine().count - 1]; }

std::span<const Isa> IsasHere() { return {Machine().list.data(), Machine().count}; }

const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::kScalar:
      return "scalar";
    case Isa::kSse2:
      return "sse2";
    case Isa::kAvx2:
      return "avx2";
    case Isa::kNeon:
      return "neon";
  }
  return "?";
}

}  // namespace tp
