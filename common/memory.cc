#include "common/memory.h"

namespace tp {
namespace {
MemoryBudget g_budget;
}  // namespace

const MemoryBudget& ProcessMemory() { return g_budget; }
void SetProcessMemory(const MemoryBudget& budget) { g_budget = budget; }

}  // namespace tp
