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

#include "tintpress/command_texts.h"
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

// The low and high 32 bits of argument `i` (both processors are little-endian). Where only the
// low half is checked, the kernel itself reads no more (an int, a mode, flags whose high bits
// it refuses).
constexpr uint32_t ArgLow(int i) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + sizeof(uint64_t) * i);
}
constexpr uint32_t ArgHigh(int i) { return ArgLow(i) + 4; }

// The advice the command gives: rows handed back, huge pages asked for or not.
constexpr uint32_t kAdvice[] = {MADV_DONTNEED, MADV_HUGEPAGE, MADV_NOHUGEPAGE};

// What the filter does with one allowed call: let it through, or look at arguments first.
enum class Check {
  kNone,
  kMap,         // mmap: never executable, never placed over the name
  kProtect,     // mprotect: never executable, never on the name
  kAboveName,   // munmap: never on the name
  kAdvise,      // madvise: the command's advice, never on the name
  kRemap,       // mremap: moved only where the kernel chooses, never the name
  kOutputOpen,  // openat: the output, as the command opens it
  kOutputStat,  // newfstatat: the output's stat, which tells a directory apart
  kOutputFd,    // ftruncate: the output's descriptor only
  kOwnProcess,  // tgkill: abort's signal to the process itself
};

struct Allowed {
  uint32_t nr;
  Check check;
};

// The calls of a conversion once the files are open, checked with strace on real runs and
// failures: reading and writing open files, memory, the clock, the output's open (and the
// stat that tells a directory named as output apart, both only through the name's one copy),
// and the ways a process ends, abort's included. glibc's stat is newfstatat. Everything else is
// refused: open, creat and openat2 included, so openat is the one way to a file.
std::vector<Allowed> AllowedCalls() {
  std::vector<Allowed> calls;
  for (int nr : {
           __NR_read,         __NR_write,      __NR_readv,         __NR_writev,
           __NR_pread64,      __NR_pwrite64,   __NR_lseek,         __NR_close,
           __NR_fstat,        __NR_brk,        __NR_clock_gettime, __NR_futex,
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
  calls.push_back({__NR_mmap, Check::kMap});
  calls.push_back({__NR_mprotect, Check::kProtect});
  calls.push_back({__NR_munmap, Check::kAboveName});
  calls.push_back({__NR_madvise, Check::kAdvise});
  calls.push_back({__NR_mremap, Check::kRemap});
  calls.push_back({__NR_openat, Check::kOutputOpen});
  calls.push_back({__NR_newfstatat, Check::kOutputStat});
  calls.push_back({__NR_ftruncate, Check::kOutputFd});
  calls.push_back({__NR_tgkill, Check::kOwnProcess});
  std::sort(calls.begin(), calls.end(), [](Allowed a, Allowed b) { return a.nr < b.nr; });
  return calls;
}

// Where a jump goes: past a number of instructions, or to one of the shared pieces every filter
// ends in: the check that argument 0 lies above the name, then the two returns. Shared pieces
// keep the filter short: the kernel converts and compiles it at every start, at a cost that
// grows with its length.
struct To {
  enum Kind : uint8_t { kSkip, kAboveName, kAllow, kRefuse };
  Kind kind = kSkip;
  size_t skip = 0;
};
constexpr To Skip(size_t n) { return {To::kSkip, n}; }
constexpr To kNext = Skip(0);
constexpr To kToAboveName{To::kAboveName, 0};
constexpr To kToAllow{To::kAllow, 0};
constexpr To kToRefuse{To::kRefuse, 0};

struct Instruction {
  sock_filter op;
  To jt, jf;  // a conditional jump's two ways; an unconditional one's is jt
};

class FilterWriter {
 public:
  explicit FilterWriter(const FilterPlan& plan) : plan_(plan) {}

  std::vector<Instruction> code;

  void Stmt(uint16_t op, uint32_t k) { code.push_back({BPF_STMT(op, k), kNext, kNext}); }
  void Jump(uint16_t op, uint32_t k, To jt, To jf) {
    code.push_back({BPF_JUMP(op, k, 0, 0), jt, jf});
  }
  void Goto(To to) { code.push_back({BPF_STMT(BPF_JMP | BPF_JA, 0), to, kNext}); }
  void Append(const FilterWriter& other) {
    code.insert(code.end(), other.code.begin(), other.code.end());
  }

  // Code that ends in a return for every call number in the accumulator: a balanced search
  // over `calls` (sorted), so a call costs a handful of comparisons rather than one per entry.
  // The kernel runs the filter over every call number when it is attached, to find the calls
  // it can let through unfiltered; a linear chain made that a tenth of a millisecond.
  void Search(std::span<const Allowed> calls) {
    if (calls.size() <= 2) {
      for (size_t i = 0; i < calls.size(); ++i) {
        const To other = i + 1 == calls.size() ? kToRefuse : kNext;
        FilterWriter body(plan_);
        body.Action(calls[i].check);
        if (body.code.size() == 1 && body.code[0].op.code == (BPF_JMP | BPF_JA)) {
          // A jump alone: the comparison itself takes it.
          Jump(BPF_JMP | BPF_JEQ | BPF_K, calls[i].nr, body.code[0].jt, other);
          continue;
        }
        Jump(BPF_JMP | BPF_JEQ | BPF_K, calls[i].nr, kNext,
             other.kind == To::kRefuse ? kToRefuse : Skip(body.code.size()));
        Append(body);
      }
      if (calls.empty()) Goto(kToRefuse);
      return;
    }
    const size_t half = calls.size() / 2;
    FilterWriter below(plan_);
    below.Search(calls.first(half));
    // Numbers from the middle one on skip the lower half.
    Jump(BPF_JMP | BPF_JGE | BPF_K, calls[half].nr, Skip(below.code.size()), kNext);
    Append(below);
    Search(calls.subspan(half));
  }

  // The program: every jump resolved, the shared pieces at the end. Empty where a jump cannot
  // reach (classic BPF's conditional jumps go at most 255 instructions ahead).
  std::vector<sock_filter> Finish() {
    const size_t above_name = code.size();
    RequireAboveName(0);
    const size_t allow = code.size(), refuse = allow + 1;
    std::vector<sock_filter> out;
    for (size_t at = 0; at < code.size(); ++at) {
      const Instruction& i = code[at];
      auto offset = [&](To to) {
        const size_t target = to.kind == To::kAboveName ? above_name
                              : to.kind == To::kAllow   ? allow
                                                        : refuse;
        return to.kind == To::kSkip ? to.skip : target - at - 1;
      };
      sock_filter op = i.op;
      if (BPF_CLASS(op.code) == BPF_JMP && BPF_OP(op.code) == BPF_JA) {
        op.k = static_cast<uint32_t>(offset(i.jt));
      } else if (BPF_CLASS(op.code) == BPF_JMP) {
        if (offset(i.jt) > UINT8_MAX || offset(i.jf) > UINT8_MAX) return {};
        op.jt = static_cast<uint8_t>(offset(i.jt));
        op.jf = static_cast<uint8_t>(offset(i.jf));
      }
      out.push_back(op);
    }
    out.push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
    out.push_back(BPF_STMT(BPF_RET | BPF_K, kRefuse));
    return out;
  }

 private:
  // Refuses unless argument `i`, masked, equals `value`.
  void Require(int i, uint32_t mask, uint32_t value) {
    Stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(i));
    Stmt(BPF_ALU | BPF_AND | BPF_K, mask);
    Jump(BPF_JMP | BPF_JEQ | BPF_K, value, kNext, kToRefuse);
  }
  // Refuses unless the whole of argument `i` equals `value`.
  void RequireWord(int i, uint64_t value) {
    Require(i, 0xffffffff, static_cast<uint32_t>(value));
    Stmt(BPF_LD | BPF_W | BPF_ABS, ArgHigh(i));
    Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(value >> 32), kNext, kToRefuse);
  }
  // Refuses unless the path is the output's, from the working directory through the one copy of
  // its name (arguments 0 and 1 of openat and newfstatat).
  void RequireOutputName() {
    Require(0, 0xffffffff, static_cast<uint32_t>(AT_FDCWD));
    RequireWord(1, reinterpret_cast<uintptr_t>(plan_.name.name));
  }
  // Refuses unless argument `i`, an address, lies at or above the end of the name's mapping.
  void RequireAboveName(int i) {
    const uint64_t end = plan_.name.end;
    Stmt(BPF_LD | BPF_W | BPF_ABS, ArgHigh(i));
    Jump(BPF_JMP | BPF_JGT | BPF_K, static_cast<uint32_t>(end >> 32), Skip(3), kNext);
    Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(end >> 32), kNext, kToRefuse);
    Stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(i));
    Jump(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(end), kNext, kToRefuse);
  }
  // Refuses when argument `i` has any of `bits`.
  void RequireWithout(int i, uint32_t bits) {
    Stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(i));
    Jump(BPF_JMP | BPF_JSET | BPF_K, bits, kToRefuse, kNext);
  }
  // Refuses unless argument `i` is one of `values`.
  void RequireOneOf(int i, std::span<const uint32_t> values) {
    Stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(i));
    for (size_t k = 0; k + 1 < values.size(); ++k) {
      Jump(BPF_JMP | BPF_JEQ | BPF_K, values[k], Skip(values.size() - k - 1), kNext);
    }
    Jump(BPF_JMP | BPF_JEQ | BPF_K, values.back(), kNext, kToRefuse);
  }

  void Action(Check check) {
    switch (check) {
      case Check::kNone:
        break;
      case Check::kMap:
        // Memory may be mapped, never executable (argument 2); a fixed place (argument 3) only
        // above the name, where nothing can be mapped over it.
        RequireWithout(2, PROT_EXEC);
        Stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(3));
        Jump(BPF_JMP | BPF_JSET | BPF_K, MAP_FIXED, kToAboveName, kToAllow);
        return;
      case Check::kProtect:
        RequireWithout(2, PROT_EXEC);
        Goto(kToAboveName);
        return;
      case Check::kAboveName:
        Goto(kToAboveName);
        return;
      case Check::kAdvise:
        RequireOneOf(2, kAdvice);
        Goto(kToAboveName);
        return;
      case Check::kRemap:
        // Grown or moved where the kernel chooses: no MREMAP_FIXED or MREMAP_DONTUNMAP.
        Require(3, ~static_cast<uint32_t>(MREMAP_MAYMOVE), 0);
        Goto(kToAboveName);
        return;
      case Check::kOutputOpen:
        // Only the output's open as the command makes it, open(name, O_RDWR | O_CREAT |
        // O_TRUNC | O_CLOEXEC, 0666): from the working directory, through the one read-only
        // copy of its name, with exactly those flags but for the two the C library may add or
        // leave out, and that mode (the kernel reads 16 bits of it). Every other flag is
        // refused, O_PATH first: with it the kernel drops the rest and hands out a descriptor
        // of any file.
        RequireOutputName();
        Require(2, ~static_cast<uint32_t>(O_CLOEXEC | kLargeFile), O_RDWR | O_CREAT | O_TRUNC);
        Require(3, 0xffff, 0666);
        break;
      case Check::kOutputStat:
        // stat(name): the output's name, links followed.
        RequireOutputName();
        Require(3, 0xffffffff, 0);
        break;
      case Check::kOutputFd:
        Require(0, 0xffffffff, static_cast<uint32_t>(plan_.output_fd));
        break;
      case Check::kOwnProcess:
        // abort() signals its own process, and no other.
        Require(0, 0xffffffff, static_cast<uint32_t>(::getpid()));
        break;
    }
    Goto(kToAllow);
  }

  const FilterPlan& plan_;
};

std::vector<sock_filter> SyscallFilter(const FilterPlan& plan) {
  FilterWriter f(plan);
  // Calls of another processor's numbering (32-bit x86 through int 0x80) are refused whole.
  f.Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  f.Jump(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, kNext, kToRefuse);
  f.Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#ifdef __x86_64__
  f.Jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, kToRefuse, kNext);  // the x32 numbering
#endif
  f.Search(AllowedCalls());
  return f.Finish();
}

}  // namespace

bool FilterOffered() {
  if (kAuditArch == 0) return false;
  // Asked without setting anything: emulators and valgrind that do not know the call answer
  // ENOSYS, kernels built without filters EINVAL, a container that forbids it EPERM.
  uint32_t action = SECCOMP_RET_ERRNO;
  return ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
}

Status FilterSystemCalls(const FilterPlan& plan) {
  std::vector<sock_filter> filter = SyscallFilter(plan);
  if (filter.empty()) return std::unexpected(Failure(command::kWhatFilter, E2BIG));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
    return std::unexpected(Failure(command::kWhatFilter, errno));
  }
  return {};
}

}  // namespace tp::linux_confine
