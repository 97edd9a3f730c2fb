// What the process holds when it confines itself: its environment, its inherited descriptors,
// its personality, and the one copy of the output's name the filter lets through.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "tintpress/command_texts.h"
#include "tintpress/confine_linux.h"
#include "tintpress/system_text.h"

extern char** environ;

namespace tp::linux_confine {

Error Failure(const char* what, int err) {
  std::string text(command::kCannotConfine);
  text += what;
  text += ": ";
  text += SystemErrorText(static_cast<uint32_t>(err));
  return Error::Of(Error::Kind::kIo, std::move(text));
}

void WipeEnvironment() {
  // The strings lie in the stack's first pages; clearing the table alone leaves them readable.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    explicit_bzero(*e, std::strlen(*e));
    *e = nullptr;
  }
  clearenv();
}

namespace {

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOfName(const std::string& name) {
  struct stat st;
  if (name.empty() || ::stat(name.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> IdOfDescriptor(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The descriptors a run keeps: the standard streams, and what either name refers to.
class Keep {
 public:
  Keep(const std::string& input, const std::string& output)
      : input_(IdOfName(input)), output_(IdOfName(output)) {}
  bool Named(int fd) const {
    if (!input_ && !output_) return false;
    const std::optional<FileId> id = IdOfDescriptor(fd);
    return id && (id == input_ || id == output_);
  }

 private:
  std::optional<FileId> input_, output_;
};

// The descriptors a process starts with lie below 64, the table it is given, unless it was
// handed one past that.
constexpr int kPolled = 64;

// Closes what `keep` does not name where every descriptor from 3 up lies below kPolled: one poll
// of 3 to kPolled tells which are open (a closed one reads POLLNVAL). That none lies higher,
// select tells: it looks at no descriptor past the process's table, so it refuses a closed
// kPolled (EBADF) only where the table reaches beyond it. False, and nothing closed, where
// either cannot tell: a table past kPolled, or a descriptor limit under the poll's length.
bool ClosePolled(const Keep& keep) {
  std::array<pollfd, kPolled - 2> polled;
  for (size_t i = 0; i < polled.size(); ++i) polled[i] = {static_cast<int>(i) + 3, 0, 0};
  if (::poll(polled.data(), polled.size(), 0) < 0 || (polled.back().revents & POLLNVAL) == 0) {
    return false;
  }
  fd_set beyond;
  FD_ZERO(&beyond);
  FD_SET(kPolled, &beyond);
  timeval now{};
  if (::select(kPolled + 1, &beyond, nullptr, nullptr, &now) != 0) return false;
  for (const pollfd& p : polled) {
    if ((p.revents & POLLNVAL) == 0 && !keep.Named(p.fd)) ::close(p.fd);
  }
  return true;
}

// Closes what `keep` does not name among the descriptors /proc lists; false without /proc.
bool CloseListed(const Keep& keep) {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
      at += d->d_reclen;
      char* end = nullptr;
      const long fd = std::strtol(d->d_name, &end, 10);
      if (end == d->d_name || *end != '\0' || fd < 3 || fd == dir) continue;
      if (!keep.Named(static_cast<int>(fd))) ::close(static_cast<int>(fd));
    }
  }
  ::close(dir);
  return true;
}

// Without /proc: every number up to the descriptor limit is asked, and the rest closed whole.
void CloseProbed(const Keep& keep) {
  struct rlimit lim {};
  rlim_t top = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < top) top = lim.rlim_cur;
  for (int fd = 3; fd < static_cast<int>(top); ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 && !keep.Named(fd)) ::close(fd);
  }
  ::syscall(SYS_close_range, static_cast<unsigned>(top), ~0U, 0);
}

// Whether `fd` is the null device already (a service manager's or a batch's standard input):
// then nothing needs opening, where the files the process may open could be few.
bool IsNullDevice(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

}  // namespace

Status CloseInheritedDescriptors(const std::string& input, const std::string& output) {
  const Keep keep(input, output);
  if (!ClosePolled(keep) && !CloseListed(keep)) CloseProbed(keep);
  if (keep.Named(0) || IsNullDevice(0)) return {};
  // Opened first and moved into place, so that no other file can take the number meanwhile.
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return std::unexpected(Failure(command::kWhatStandardInput, errno));
  if (null_fd != 0) {
    const bool moved = ::dup2(null_fd, 0) == 0;
    const int err = errno;
    ::close(null_fd);
    if (!moved) return std::unexpected(Failure(command::kWhatStandardInput, err));
  }
  return {};
}

namespace {

// Takes execution away from each writable mapping /proc/self/maps lists as executable.
Status StripWritableExecutable() {
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return std::unexpected(Failure(command::kWhatPersonality, errno));
  std::string text;
  char buf[8192];
  for (ssize_t n; (n = ::read(maps, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  ::close(maps);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
    if (perms[1] != 'w' || perms[2] != 'x') continue;
    const int prot = PROT_WRITE | (perms[0] == 'r' ? PROT_READ : 0);
    if (::mprotect(reinterpret_cast<void*>(lo), hi - lo, prot) != 0) {
      return std::unexpected(Failure(command::kWhatPersonality, errno));
    }
  }
  return {};
}

}  // namespace

Status NoExecutableData() {
  const int persona = ::personality(0xffffffff);
  if (persona < 0 || (persona & READ_IMPLIES_EXEC) == 0) return {};
  if (::personality(static_cast<unsigned long>(persona & ~READ_IMPLIES_EXEC)) < 0) {
    return std::unexpected(Failure(command::kWhatPersonality, errno));
  }
  return StripWritableExecutable();
}

Result<NamePage> MapName(const std::string& output) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t size = (output.size() + 1 + page - 1) / page * page;
  // As low as the system lets a mapping go, so that no mapping of the process lies below it.
  int err = ENOMEM;
  for (uintptr_t hint = uintptr_t{1} << 16; hint <= uintptr_t{1} << 32; hint <<= 4) {
    void* p = ::mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) {
      err = errno;
      continue;
    }
    if (reinterpret_cast<uintptr_t>(p) != hint) {  // a kernel that took the flag as a hint
      ::munmap(p, size);
      continue;
    }
    std::memcpy(p, output.c_str(), output.size() + 1);
    if (::mprotect(p, size, PROT_READ) != 0) {
      err = errno;
      ::munmap(p, size);
      break;
    }
    return NamePage{static_cast<const char*>(p), uint64_t{hint} + size};
  }
  return std::unexpected(Failure(command::kWhatNamePage, err));
}

int LowestFreeDescriptor() {
  int fd = 0;
  while (::fcntl(fd, F_GETFD) >= 0) ++fd;
  return fd;
}

}  // namespace tp::linux_confine
