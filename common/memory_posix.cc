#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/memory_system.h"

namespace tp {
namespace {

// More than any of these files holds on a real machine: a mount table of thousands of mounts.
constexpr size_t kMaxFileSize = size_t{4} << 20;

std::optional<std::string> ReadSystemFile(const std::string& path) {
  // Only the kernel's own files are read: never a terminal or a pipe that could block.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxFileSize) {
      ok = false;
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  if (!ok) return std::nullopt;
  return text;
}

std::optional<uint64_t> SoftLimit(MemoryRlimit resource) {
  rlimit limit{};
  if (getrlimit(resource == MemoryRlimit::kAddressSpace ? RLIMIT_AS : RLIMIT_DATA, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace

MemorySources SystemMemorySources() {
  const long page = sysconf(_SC_PAGESIZE);
  return MemorySources{ReadSystemFile, SoftLimit, page > 0 ? static_cast<uint64_t>(page) : 4096,
                       static_cast<uint64_t>(getpid())};
}

MemoryBudget ReadSystemMemoryBudget() { return ReadMemoryBudget(SystemMemorySources()); }

}  // namespace tp
