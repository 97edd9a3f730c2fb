// The system-call layer of the confinement on Linux: a seccomp filter of our own, written as
// BPF here rather than taken from a library, for x86-64 and 64-bit ARM.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tintpress/confine_linux.h"

namespace tp::linux_confine {
namespace {

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
// The kernel's own O_LARGEFILE, which the C library's headers make 0 on 64-bit processors.
constexpr uint32_t kLargeFile = 0100000;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
constexpr uint32_t kLargeFile = 0400000;  // 64-bit ARM numbers it apart from the generic one
#else
constexpr uint32_t kAuditArch = 0;  // no filter written for this processor
constexpr uint32_t kLargeFile = 0;
#endif

constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
// As if the kernel refused: the caller sees -1 with errno EPERM, no signal, no log line.
constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

// The low 32 bits of argument `i` (both processors are little-endian). The arguments checked
// here are an int and a mode, of which the kernel itself reads no more.
constexpr uint32_t ArgLow(int i) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + sizeof(uint64_t) * i);
}

// What the filter does with one allowed call: let it through, or look at arguments first.
enum class Check { kNone, kNotExecutable, kOutputOpen, kOwnProcess };

struct Allowed {
  uint32_t nr;
  Check check;
};

// The calls of a conversion once the files are open, checked with strace on real runs and
// failures: reading and writing open files, memory, the clock, the output's open (and the
// stat that tells a directory named as output apart), and the ways a process ends, abort's
// included. glibc's fstat and stat are newfstatat. Everything else is refused: open, creat and
// openat2 included, so openat is the one way to a file.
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

  bool too_far = false;  // a jump past what its 8-bit offset reaches; the filter is unusable

  void Stmt(uint16_t op, uint32_t k) { code.push_back(BPF_STMT(op, k)); }
  void Jump(uint16_t op, uint32_t k, size_t jt, size_t jf) {
    too_far = too_far || jt > UINT8_MAX || jf > UINT8_MAX;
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
        too_far = too_far || body.too_far;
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
    too_far = too_far || below.too_far;
    Search(calls.subspan(half));
  }

 private:
  // Refuses unless argument `i`, masked, equals `value`.
  void Require(int i, uint32_t mask, uint32_t value) {
    Stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(i));
    Stmt(BPF_ALU | BPF_AND | BPF_K, mask);
    Jump(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0);
    Stmt(BPF_RET | BPF_K, kRefuse);
  }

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
      case Check::kOutputOpen:
        // Only the output's open as the command makes it, open(name, O_RDWR | O_CREAT |
        // O_TRUNC | O_CLOEXEC, 0666): from the working directory, with exactly those flags
        // but for the two the C library may add or leave out, and that mode (the kernel reads
        // 16 bits of it). Every other flag is refused, O_PATH first: with it the kernel drops
        // the rest and hands out a descriptor of any file. A file opened this way loses its
        // contents first, so even where Landlock is missing nothing can be read through it.
        Require(0, 0xffffffff, static_cast<uint32_t>(AT_FDCWD));
        Require(2, ~static_cast<uint32_t>(O_CLOEXEC | kLargeFile), O_RDWR | O_CREAT | O_TRUNC);
        Require(3, 0xffff, 0666);
        break;
      case Check::kOwnProcess:
        // abort() signals its own process, and no other.
        Require(0, 0xffffffff, static_cast<uint32_t>(::getpid()));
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
  if (f.too_far) return {};
  return f.code;
}

}  // namespace

bool FilterSystemCalls() {
  if (kAuditArch == 0) return false;
  std::vector<sock_filter> filter = SyscallFilter();
  if (filter.empty()) return false;
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  // The seccomp call rather than prctl: emulators and valgrind that do not know it answer
  // ENOSYS instead of handing the filter to the kernel for their own process.
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace tp::linux_confine
