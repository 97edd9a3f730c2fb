#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "common/memory_system.h"

namespace tp {
namespace {

std::optional<uint64_t> CommitOf(HANDLE process) {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                            sizeof counters)) {
    return std::nullopt;
  }
  return counters.PrivateUsage;
}

// The commit of the job's processes together, or nullopt where one of them cannot be asked.
std::optional<uint64_t> JobCommit() {
  // The list's header and as many process ids as fit after it.
  constexpr size_t kIds = offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList);
  constexpr size_t kMaxProcesses = 256;
  alignas(JOBOBJECT_BASIC_PROCESS_ID_LIST)
      std::array<unsigned char, kIds + kMaxProcesses * sizeof(ULONG_PTR)>
          buffer{};
  if (!QueryInformationJobObject(nullptr, JobObjectBasicProcessIdList, buffer.data(),
                                 static_cast<DWORD>(buffer.size()), nullptr)) {
    return std::nullopt;
  }
  JOBOBJECT_BASIC_PROCESS_ID_LIST head;
  std::memcpy(&head, buffer.data(), kIds);
  if (head.NumberOfProcessIdsInList < head.NumberOfAssignedProcesses ||
      head.NumberOfProcessIdsInList > kMaxProcesses) {
    return std::nullopt;
  }
  uint64_t total = 0;
  for (DWORD i = 0; i < head.NumberOfProcessIdsInList; ++i) {
    ULONG_PTR pid;
    std::memcpy(&pid, buffer.data() + kIds + i * sizeof pid, sizeof pid);
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return std::nullopt;
    const std::optional<uint64_t> commit = CommitOf(process);
    CloseHandle(process);
    if (!commit) return std::nullopt;
    total += *commit;
  }
  return total;
}

}  // namespace

WindowsMemoryFigures SystemWindowsMemoryFigures() {
  WindowsMemoryFigures f;
  BOOL in_job = FALSE;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) && in_job &&
      QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                nullptr)) {
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) {
      f.process_limit = job.ProcessMemoryLimit;
      f.process_commit = CommitOf(GetCurrentProcess());
    }
    if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) {
      f.job_limit = job.JobMemoryLimit;
      // The job's peak is never less than its commit now: the safe side when its processes
      // cannot all be asked.
      f.job_commit = JobCommit().value_or(job.PeakJobMemoryUsed);
    }
  }
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) {
    f.total_physical = status.ullTotalPhys;
    f.available_commit = status.ullAvailPageFile;
  }
  return f;
}

MemoryBudget ReadSystemMemoryBudget() { return WindowsMemoryBudget(SystemWindowsMemoryFigures()); }

}  // namespace tp
