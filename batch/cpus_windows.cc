// The processors of this process's affinity mask (within its processor group).
#include <windows.h>

#include <bit>

#include "batch/cpus.h"

namespace tp::batch {

int UsableCpus() {
  DWORD_PTR mine = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) || mine == 0) return 1;
  return std::popcount(static_cast<unsigned long long>(mine));
}

}  // namespace tp::batch
