#include "common/cpu.h"

#include <array>

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
// The header is written for C: its _Bool is C++'s bool.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define TP_GLIBC_CPU_FEATURES 1
#endif
#endif

namespace tp {
namespace {

struct Found {
  std::array<Isa, 4> list{};
  size_t count = 0;
  void Add(Isa isa) { list[count++] = isa; }
};

#if defined(__x86_64__) || defined(_M_X64)
// AVX2 in the processor, and the YMM registers' state saved by the system. Asked directly, on
// first use: the compiler's own detection runs at start-up in every process, help and usage
// errors included, and asks the processor a dozen questions that a virtual machine answers
// slowly.
bool HasAvx2() {
#if TP_GLIBC_CPU_FEATURES
  // The C library asked the processor and the system when the process started; its answer
  // (AVX2 there and its registers saved) costs no further question.
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  unsigned a, b, c, d;
  __cpuid(0, a, b, c, d);
  const unsigned max_leaf = a;
  __cpuid(1, a, b, c, d);
  constexpr unsigned kOsXsave = 1u << 27, kAvx = 1u << 28;
  if ((c & (kOsXsave | kAvx)) != (kOsXsave | kAvx)) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  constexpr unsigned kXmmYmm = 0x6;
  if ((lo & kXmmYmm) != kXmmYmm) return false;
  if (max_leaf < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  constexpr unsigned kAvx2 = 1u << 5;
  return (b & kAvx2) != 0;
#endif
}
#endif

Found Detect() {
  Found f;
  f.Add(Isa::kScalar);
#if defined(__x86_64__) || defined(_M_X64)
  f.Add(Isa::kSse2);  // part of every x86-64 processor
  if (HasAvx2()) f.Add(Isa::kAvx2);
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
