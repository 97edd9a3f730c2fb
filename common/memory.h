#pragma once

#include <cstdint>
#include <limits>

namespace tp {

// What the process may still commit, in bytes, as read once at start-up.
struct MemoryBudget {
  static constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
  // Past this a limit refuses an allocation or ends the process: the memory control group's
  // limit less its use, the address-space and data limits, the machine's total memory.
  uint64_t hard = kUnlimited;
  // What may be committed now without pressing the machine: the hard figure, or less where the
  // machine has less memory available. Never more than `hard`.
  uint64_t available = kUnlimited;
};

// The process-wide budget: unlimited until the command sets it or names where to read it. A
// source named is read on the first call, so a run that never asks reads nothing.
const MemoryBudget& ProcessMemory();
void SetProcessMemory(const MemoryBudget& budget);
void SetProcessMemorySource(MemoryBudget (*source)());

// What a run needs beside its large buffers: the program, the C library's pools, stacks, the
// compressors' state and row buffers of ordinary pictures.
inline constexpr uint64_t kFixedMemory = uint64_t{16} << 20;

// Bytes that large buffers (PixelBuffer) hold right now; they keep the count.
uint64_t BuffersInUse();
void CountBuffers(int64_t delta);

// Whether `bytes` more can be committed beside the buffers in use and the fixed part without
// passing the hard limit. Planning with it before committing memory turns what would be the
// end of the process (a control group's limit) into a refusal.
bool FitsUnderHardLimit(uint64_t bytes, const MemoryBudget& budget = ProcessMemory());

}  // namespace tp
