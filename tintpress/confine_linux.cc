// Confinement on Linux: Landlock rules for the file system, then a seccomp filter of our own for
// the system calls. Both are raw system calls, so the command needs no library beyond the C
// library and runs on kernels with either, both or neither.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "tintpress/confine.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#if defined(TP_SANITIZE) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define TP_SANITIZED 1
#endif
#endif

namespace tp {
namespace {

// ---- Landlock --------------------------------------------------------------------------------

// Access rights by the ABI that brought them; the system headers may predate the newer ones.
constexpr uint64_t kFsAbi1 = (uint64_t{1} << 13) - 1;  // execute … make symlink
constexpr uint64_t kFsRefer = uint64_t{1} << 13;       // ABI 2
constexpr uint64_t kFsTruncate = uint64_t{1} << 14;    // ABI 3
constexpr uint64_t kFsIoctlDev = uint64_t{1} << 15;    // ABI 5
constexpr uint64_t kNetTcp = 0x3;                      // ABI 4: bind and connect
constexpr uint64_t kScopes = 0x3;                      // ABI 6: abstract sockets, signals

// landlock_ruleset_attr as of ABI 6; older kernels take its first member or two.
struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};

// A path opened only to name it to the kernel, closed when done.
class PathFd {
 public:
  PathFd(const char* path, int flags) {
    do {
      fd_ = ::open(path, O_PATH | O_CLOEXEC | flags);
    } while (fd_ < 0 && errno == EINTR);
  }
  ~PathFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  PathFd(const PathFd&) = delete;
  PathFd& operator=(const PathFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What precedes the last slash: the directory in which the name is made.
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Where opening `name` with O_CREAT would make a new file: the directory of the name that its
// trailing symbolic links (a dangling one included) lead to, when that name does not exist.
// Empty when the name leads to something that exists, or cannot be followed.
std::string CreationDirectory(std::string name) {
  for (int hops = 0; hops <= 40; ++hops) {  // the kernel's own limit on links followed
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return errno == ENOENT ? ParentOf(name) : "";
    if (!S_ISLNK(st.st_mode)) return "";
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return "";
    target.resize(static_cast<size_t>(n));
    name = target.front() == '/' ? target : ParentOf(name) + "/" + target;
  }
  return "";
}

int LandlockAbi() {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

bool AddRule(int ruleset, int fd, uint64_t access) {
  landlock_path_beneath_attr rule{};
  rule.allowed_access = access;
  rule.parent_fd = fd;
  return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

// A ruleset that handles every right the kernel knows and grants only what opening the output
// takes: reading, writing and truncating the file it names when that exists (through links,
// hard links and all), or making, reading and writing a file in the directory where it would
// be made. Nothing else may be opened, listed, executed, made, removed or renamed; on newer
// kernels no TCP port may be used and no signal or abstract socket may reach outside. Returns
// the ruleset's descriptor, or -1 when Landlock is missing or a rule cannot be set (then it is
// left out rather than risk refusing the output).
int OutputRuleset(const std::string& output) {
  const int abi = LandlockAbi();
  if (abi == 0 || output.empty()) return -1;
  RulesetAttr attr{};
  attr.handled_access_fs = kFsAbi1;
  if (abi >= 2) attr.handled_access_fs |= kFsRefer;
  if (abi >= 3) attr.handled_access_fs |= kFsTruncate;
  if (abi >= 4) attr.handled_access_net = kNetTcp;
  if (abi >= 5) attr.handled_access_fs |= kFsIoctlDev;
  if (abi >= 6) attr.scoped = kScopes;
  const size_t size = abi >= 6   ? sizeof attr
                      : abi >= 4 ? offsetof(RulesetAttr, scoped)
                                 : offsetof(RulesetAttr, handled_access_net);
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
  if (ruleset < 0) return -1;

  const uint64_t file =
      (LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | kFsTruncate) &
      attr.handled_access_fs;
  bool ok = true;
  const PathFd existing(output.c_str(), 0);
  struct stat st;
  // A directory cannot be opened to write; the open reports that by itself.
  if (existing.get() >= 0 && ::fstat(existing.get(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    ok = AddRule(ruleset, existing.get(), file);
  } else if (std::string dir = CreationDirectory(output); !dir.empty()) {
    // A directory that cannot be reached makes the open fail before any rule is asked.
    const PathFd parent(dir.c_str(), O_DIRECTORY);
    if (parent.get() >= 0) ok = AddRule(ruleset, parent.get(), file | LANDLOCK_ACCESS_FS_MAKE_REG);
  }
  if (!ok) {
    ::close(ruleset);
    return -1;
  }
  return ruleset;
}

// ---- seccomp ---------------------------------------------------------------------------------

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;  // no filter written for this processor
#endif

constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
// As if the kernel refused: the caller sees -1 with errno EPERM, no signal, no log line.
constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

// The low 32 bits of argument `i` (both processors are little-endian).
constexpr uint32_t ArgLow(int i) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + sizeof(uint64_t) * i);
}

// What the filter does with one allowed call: let it through, or look at an argument first.
enum class Check { kNone, kNotExecutable, kOutputOpen, kOwnProcess };

struct Allowed {
  uint32_t nr;
  Check check;
};

// The calls of a conversion once the files are open, checked with strace on real runs and
// failures: reading and writing open files, memory, the clock, the output's open (and the
// stat that tells a directory named as output apart), and the ways a process ends, abort's
// included. glibc's fstat and stat are newfstatat.
std::vector<Allowed> AllowedCalls() {
  std::vector<Allowed> calls;
  for (int nr : {
           __NR_read,         __NR_write,      __NR_readv,         __NR_writev,
           __NR_pread64,      __NR_pwrite64,   __NR_lseek,         __NR_close,
           __NR_fstat,        __NR_newfstatat, __NR_brk,           __NR_munmap,
           __NR_mremap,       __NR_madvise,    __NR_clock_gettime, __NR_futex,
           __NR_exit,         __NR_exit_group, __NR_rt_sigreturn,  __NR_rt_sigprocmask,
           __NR_rt_sigaction, __NR_getpid,     __NR_gettid,        __NR_restart_syscall,
#ifdef __NR_gettimeofday
           __NR_gettimeofday,
#endif
#ifdef __NR_time
           __NR_time,
#endif
       }) {
    calls.push_back({static_cast<uint32_t>(nr), Check::kNone});
  }
  calls.push_back({__NR_mmap, Check::kNotExecutable});
  calls.push_back({__NR_mprotect, Check::kNotExecutable});
  calls.push_back({__NR_openat, Check::kOutputOpen});
  calls.push_back({__NR_tgkill, Check::kOwnProcess});
  std::sort(calls.begin(), calls.end(), [](Allowed a, Allowed b) { return a.nr < b.nr; });
  return calls;
}

class FilterWriter {
 public:
  std::vector<sock_filter> code;

  void Stmt(uint16_t op, uint32_t k) { code.push_back(BPF_STMT(op, k)); }
  void Jump(uint16_t op, uint32_t k, size_t jt, size_t jf) {
    code.push_back(BPF_JUMP(op, k, static_cast<uint8_t>(jt), static_cast<uint8_t>(jf)));
  }

  // Code that ends in a return for every call number in the accumulator: a balanced search
  // over `calls` (sorted), so a call costs a handful of comparisons rather than one per entry.
  // The kernel runs the filter over every call number when it is attached, to find the calls
  // it can let through unfiltered; a linear chain made that a tenth of a millisecond.
  void Search(std::span<const Allowed> calls) {
    if (calls.size() <= 2) {
      for (const Allowed& c : calls) {
        FilterWriter body;
        body.Action(c.check);
        Jump(BPF_JMP | BPF_JEQ | BPF_K, c.nr, 0, body.code.size());
        code.insert(code.end(), body.code.begin(), body.code.end());
      }
      Stmt(BPF_RET | BPF_K, kRefuse);
      return;
    }
    const size_t half = calls.size() / 2;
    FilterWriter below;
    below.Search(calls.first(half));
    // Numbers from the middle one on skip the lower half.
    Jump(BPF_JMP | BPF_JGE | BPF_K, calls[half].nr, below.code.size(), 0);
    code.insert(code.end(), below.code.begin(), below.code.end());
    Search(calls.subspan(half));
  }

 private:
  void Action(Check check) {
    switch (check) {
      case Check::kNone:
        break;
      case Check::kNotExecutable:
        // Memory may be mapped or reprotected, never executable (argument 2 of both calls).
        Stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(2));
        Jump(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, 0, 1);
        Stmt(BPF_RET | BPF_K, kRefuse);
        break;
      case Check::kOutputOpen: {
        // Only the output's open: read and write, created, truncated. A file opened that way
        // loses its contents first, so even where Landlock is missing nothing can be read
        // through it.
        constexpr uint32_t kOpenMask = O_ACCMODE | O_CREAT | O_TRUNC;
        constexpr uint32_t kOpenOutput = O_RDWR | O_CREAT | O_TRUNC;
        Stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(2));
        Stmt(BPF_ALU | BPF_AND | BPF_K, kOpenMask);
        Jump(BPF_JMP | BPF_JEQ | BPF_K, kOpenOutput, 1, 0);
        Stmt(BPF_RET | BPF_K, kRefuse);
        break;
      }
      case Check::kOwnProcess:
        // abort() signals its own process, and no other.
        Stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(0));
        Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(::getpid()), 1, 0);
        Stmt(BPF_RET | BPF_K, kRefuse);
        break;
    }
    Stmt(BPF_RET | BPF_K, kAllow);
  }
};

std::vector<sock_filter> SyscallFilter() {
  FilterWriter f;
  // Calls of another processor's numbering (32-bit x86 through int 0x80) are refused whole.
  f.Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  f.Jump(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0);
  f.Stmt(BPF_RET | BPF_K, kRefuse);
  f.Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#ifdef __x86_64__
  f.Jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1);  // the x32 numbering
  f.Stmt(BPF_RET | BPF_K, kRefuse);
#endif
  const std::vector<Allowed> calls = AllowedCalls();
  f.Search(calls);
  return f.code;
}

bool FilterSystemCalls() {
  if (kAuditArch == 0) return false;
  std::vector<sock_filter> filter = SyscallFilter();
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  // The seccomp call rather than prctl: emulators and valgrind that do not know it answer
  // ENOSYS instead of handing the filter to the kernel for their own process.
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace

bool ConfinementFits() {
#if defined(TP_SANITIZED)
  // The sanitizers' runtime reads /proc, starts a symbolizer and traces threads on its own.
  return false;
#elif defined(RUNNING_ON_VALGRIND)
  // valgrind carries out the process's calls itself and knows neither seccomp nor Landlock.
  return RUNNING_ON_VALGRIND == 0;
#else
  return true;
#endif
}

Confinement Confine(const std::string& output) {
  Confinement in_force;
  // The C library reads the zone file on the first local time it is asked for.
  ::tzset();
  // Landlock's rules need the output's paths opened, which the filter then refuses.
  const int ruleset = OutputRuleset(output);
  // Both need a process that can gain no privilege from here on, not even by a set-user-ID
  // program; and without it nothing of either is set up.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    if (ruleset >= 0) ::close(ruleset);
    return in_force;
  }
  if (ruleset >= 0) {
    in_force.file_system = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
  }
  in_force.system_calls = FilterSystemCalls();
  return in_force;
}

}  // namespace tp
