#pragma once

// How much memory the process may use, worked out from what the system reports. The figures
// come in through the sources below so that any machine's can be fed in; the system's own
// sources are in common/memory_system.h. Whatever cannot be read or parsed is no limit.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/memory.h"

namespace tp {

enum class MemoryRlimit { kAddressSpace, kData };

// A Linux system's memory figures.
struct MemorySources {
  // The contents of a system file (/proc, /sys/fs/cgroup), or nullopt when unreadable.
  std::function<std::optional<std::string>(const std::string& path)> read_file;
  // The soft limit in bytes, or nullopt when infinite or unreadable.
  std::function<std::optional<uint64_t>(MemoryRlimit resource)> rlimit;
  // The unit of /proc/self/statm.
  uint64_t page_size = 4096;
  // The process's id, to find it in a group's cgroup.procs; 0: the mount table alone says where
  // the groups are.
  uint64_t pid = 0;
};

// hard: the smallest of the memory control group's headroom (limit less use, at the process's
// own group and each group above it), the address-space and data limits less what the process
// already has, and the machine's total memory. available: hard, or the machine's available
// memory where that is less.
MemoryBudget ReadMemoryBudget(const MemorySources& sources);

// A Windows system's memory figures, in bytes; nullopt is unknown or no limit.
struct WindowsMemoryFigures {
  std::optional<uint64_t> process_limit;   // the job's limit on each process's commit
  std::optional<uint64_t> process_commit;  // this process's commit
  std::optional<uint64_t> job_limit;       // the job's limit on its processes' commit together
  std::optional<uint64_t> job_commit;      // the job's processes' commit together
  std::optional<uint64_t> total_physical;
  std::optional<uint64_t> available_commit;
};

// hard: the smallest of the job's headroom and the total physical memory; available: hard, or
// the commit the machine can still give where that is less.
MemoryBudget WindowsMemoryBudget(const WindowsMemoryFigures& figures);

}  // namespace tp
