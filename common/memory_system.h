#pragma once

// The memory figures of the system the process runs on, read once at start-up.

#include "common/memory.h"
#include "common/memory_limits.h"

namespace tp {

#ifdef _WIN32
// The job object's limits and the machine's memory; anything unreadable is left unknown.
WindowsMemoryFigures SystemWindowsMemoryFigures();
#else
// The kernel's files under /proc and the memory control group's mounts, and getrlimit.
MemorySources SystemMemorySources();
#endif

// This system's budget; what cannot be read is no limit.
MemoryBudget ReadSystemMemoryBudget();

// Makes this system's budget the process-wide one, read when first asked for (ProcessMemory):
// first thing at start-up, before the process has allocated anything of note.
inline void SetUpProcessMemory() { SetProcessMemorySource(ReadSystemMemoryBudget); }

}  // namespace tp
