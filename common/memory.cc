/*
 * Keeps the process's memory budget and buffer byte count, which the hard-limit check weighs
 * together.
 */
#include "common/memory.h"

namespace tp {
namespace {
MemoryBudget g_budget;
MemoryBudget (*g_source)() = nullptr;
uint64_t g_in_use = 0;
}  // namespace

const MemoryBudget& ProcessMemory() {
  if (g_source) {
    auto source = g_source;
    g_source = nullptr;
    g_budget = source();
  }
  return g_budget;
}
void SetProcessMemory(const MemoryBudget& budget) {
  // A source still pending would otherwise overwrite this budget on the next read.
  g_source = nullptr;
  g_budget = budget;
}
void SetProcessMemorySource(MemoryBudget (*source)()) { g_source = source; }

uint64_t BuffersInUse() { return g_in_use; }
// A negative delta converts modulo 2^64, so adding it subtracts.
void CountBuffers(int64_t delta) { g_in_use += static_cast<uint64_t>(delta); }

bool FitsUnderHardLimit(uint64_t bytes, const MemoryBudget& budget) {
  const uint64_t used = g_in_use + kFixedMemory;
  // Testing `used` first keeps the subtraction from wrapping.
  return used <= budget.hard && bytes <= budget.hard - used;
}

}  // namespace tp
