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

// As if the kernel refused: the caller sees -1 with errno EPERM, no signal, no log line.
constexpr uint32_t kRefuseErrno = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

// The low and high 32 bits of argument `i` (both processors are little-endian). Where only the
// low half is checked, the kernel itself reads no more (an int, a mode, flags whose high bits
// it refuses).
constexpr uint32_t ArgLow(int i) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + sizeof(uint64_t) * i);
}
constexpr uint32_t ArgHigh(int i) { return ArgLow(i) + 4; }
constexpr uint32_t kNr = offsetof(seccomp_data, nr);

// The places a jump can go. kNext is the next instruction; the others are the pieces that
// follow the search over call numbers, each placed once and shared by every call that needs it.
// A window of the search adds places of its own (kFirstFree on).
enum Label : int {
  kNext,
  kMapOrProtect,  // mmap, mprotect: never executable; above the name when fixed, or mprotect
  kRemap,         // mremap: moved only where the kernel chooses, never the name
  kAdvise,        // madvise: the command's advice, never on the name
  kOutputFd,      // ftruncate: the output's descriptor only
  kOwnProcess,    // tgkill: abort's signal to the process itself
  kOutputOpen,    // openat: the output, as the command opens it
  kOutputStat,    // newfstatat: the output's stat, which tells a directory apart
  kAboveName,     // argument 0 at or above the end of the name's page (munmap, and the above)
  kOutputName,    // from the working directory, through the one copy of the output's name
  kAllow,
  kRefuse,
  kFirstFree,
};

// The advice the command gives: rows handed back, huge pages asked for or not.
constexpr uint32_t kAdvice[] = {MADV_DONTNEED, MADV_HUGEPAGE, MADV_NOHUGEPAGE};

struct Allowed {
  uint32_t nr;
  Label to;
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
    calls.push_back({static_cast<uint32_t>(nr), kAllow});
  }
  calls.push_back({__NR_mmap, kMapOrProtect});
  calls.push_back({__NR_mprotect, kMapOrProtect});
  calls.push_back({__NR_munmap, kAboveName});
  calls.push_back({__NR_madvise, kAdvise});
  calls.push_back({__NR_mremap, kRemap});
  calls.push_back({__NR_openat, kOutputOpen});
  calls.push_back({__NR_newfstatat, kOutputStat});
  calls.push_back({__NR_ftruncate, kOutputFd});
  calls.push_back({__NR_tgkill, kOwnProcess});
  std::sort(calls.begin(), calls.end(), [](Allowed a, Allowed b) { return a.nr < b.nr; });
  return calls;
}

// A window: calls whose numbers lie within 32 of the first, told apart by one bit each. The
// number less the window's first becomes a shift, 1 << (nr - first), tested against one mask
// per place the calls go: three to six instructions and one a place, however many calls.
constexpr uint32_t kWindow = 32;

// The places `calls` go, each once, in the order of the calls.
std::vector<Label> Places(std::span<const Allowed> calls) {
  std::vector<Label> places;
  for (const Allowed& c : calls) {
    if (std::find(places.begin(), places.end(), c.to) == places.end()) places.push_back(c.to);
  }
  return places;
}

size_t WindowCost(std::span<const Allowed> calls, bool last) {
  const size_t places = Places(calls).size();
  const bool from_zero = calls.front().nr == 0;
  // Past the window (unless it ends the search), into it (less its first, unless that is 0),
  // the shift, and one test a place.
  return (last ? 0 : 1) + (from_zero ? (last ? 1 : 0) : 2) + 3 + places;
}

// The shortest search over `calls`, a window or a comparison at each step: how many calls the
// step from each call on takes (1: a comparison).
std::vector<size_t> PlanSearch(std::span<const Allowed> calls) {
  const size_t n = calls.size();
  std::vector<size_t> cost(n + 1, 0);
  std::vector<size_t> step(n, 1);
  for (size_t at = n; at-- > 0;) {
    cost[at] = 1 + cost[at + 1];
    for (size_t end = at + 2; end <= n && calls[end - 1].nr - calls[at].nr < kWindow; ++end) {
      const size_t with = WindowCost(calls.subspan(at, end - at), end == n) + cost[end];
      if (with < cost[at]) {
        cost[at] = with;
        step[at] = end - at;
      }
    }
  }
  return step;
}

constexpr uint16_t kEq = BPF_JMP | BPF_JEQ | BPF_K, kGt = BPF_JMP | BPF_JGT | BPF_K,
                   kSet = BPF_JMP | BPF_JSET | BPF_K;

struct Instruction {
  sock_filter op;
  int jt, jf;  // a jump's two ways, as labels
};

class FilterWriter {
 public:
  explicit FilterWriter(const FilterPlan& plan) : plan_(plan), places_(kFirstFree, -1) {}

  void Stmt(uint16_t op, uint32_t k) { code_.push_back({BPF_STMT(op, k), kNext, kNext}); }
  void Jump(uint16_t op, uint32_t k, int jt, int jf) {
    code_.push_back({BPF_JUMP(op, k, 0, 0), jt, jf});
  }
  void Load(uint32_t offset) { Stmt(BPF_LD | BPF_W | BPF_ABS, offset); }
  int NewLabel() {
    places_.push_back(-1);
    return static_cast<int>(places_.size() - 1);
  }
  void Place(int label) { places_[static_cast<size_t>(label)] = static_cast<int>(code_.size()); }

  // Code that ends in a jump to its place for every allowed call number in the accumulator and
  // to kRefuse for every other: comparisons in ascending order, windows where they are shorter.
  void Search(std::span<const Allowed> calls) {
    const std::vector<size_t> step = PlanSearch(calls);
    for (size_t at = 0; at < calls.size(); at += step[at]) {
      const bool last = at + step[at] == calls.size();
      if (step[at] == 1) {
        Jump(kEq, calls[at].nr, calls[at].to, last ? kRefuse : kNext);
      } else {
        Window(calls.subspan(at, step[at]), last);
      }
    }
  }

  // The program: every jump resolved. Empty where a jump cannot reach (classic BPF's
  // conditional jumps go at most 255 instructions ahead).
  std::vector<sock_filter> Finish() {
    std::vector<sock_filter> out;
    for (size_t at = 0; at < code_.size(); ++at) {
      sock_filter op = code_[at].op;
      auto offset = [&](int label) -> long {
        if (label == kNext) return 0;
        return places_[static_cast<size_t>(label)] - static_cast<long>(at) - 1;
      };
      const long jt = offset(code_[at].jt), jf = offset(code_[at].jf);
      if (BPF_CLASS(op.code) == BPF_JMP) {
        if (jt < 0 || jf < 0 || jt > UINT8_MAX || jf > UINT8_MAX) return {};
        op.jt = static_cast<uint8_t>(jt);
        op.jf = static_cast<uint8_t>(jf);
      }
      out.push_back(op);
    }
    return out;
  }

  // The checks the search jumps to, in an order where every jump goes forward.
  void Pieces() {
    MemoryPieces();
    OutputPieces();
    Place(kAllow);
    Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    Place(kRefuse);
    Stmt(BPF_RET | BPF_K, kRefuseErrno);
  }

 private:
  void Window(std::span<const Allowed> calls, bool last);
  void MemoryPieces();
  void OutputPieces();

  const FilterPlan& plan_;
  std::vector<Instruction> code_;
  std::vector<int> places_;  // where each label lies, -1 until placed
};

// A window over `calls` (numbers within kWindow of the first). A number past the last goes on to
// what follows; one below the first, less it, wraps round past the window and is refused with
// the ones inside it that are not allowed.
void FilterWriter::Window(std::span<const Allowed> calls, bool last) {
  const uint32_t first = calls.front().nr, top = calls.back().nr;
  const int past = last ? kRefuse : NewLabel();
  if (first == 0) {
    Jump(kGt, top, past, kNext);
  } else {
    if (!last) Jump(kGt, top, past, kNext);
    Stmt(BPF_ALU | BPF_SUB | BPF_K, first);
    Jump(kGt, top - first, kRefuse, kNext);
  }
  Stmt(BPF_MISC | BPF_TAX, 0);
  Stmt(BPF_LD | BPF_IMM, 1);
  Stmt(BPF_ALU | BPF_LSH | BPF_X, 0);
  const std::vector<Label> places = Places(calls);
  for (size_t i = 0; i < places.size(); ++i) {
    uint32_t mask = 0;
    for (const Allowed& c : calls) {
      if (c.to == places[i]) mask |= uint32_t{1} << (c.nr - first);
    }
    Jump(kSet, mask, places[i], i + 1 == places.size() ? kRefuse : kNext);
  }
  if (!last) Place(past);
}

void FilterWriter::MemoryPieces() {
  // Memory may be mapped and protected, never executable (argument 2); mprotect only above the
  // name, mmap at a fixed place (argument 3) likewise, where nothing can be mapped over it.
  Place(kMapOrProtect);
  Load(ArgLow(2));
  Jump(kSet, PROT_EXEC, kRefuse, kNext);
  Load(kNr);
  Jump(kEq, __NR_mprotect, kAboveName, kNext);
  Load(ArgLow(3));
  Jump(kSet, MAP_FIXED, kAboveName, kAllow);
  // Grown or moved where the kernel chooses: no MREMAP_FIXED or MREMAP_DONTUNMAP.
  Place(kRemap);
  Load(ArgLow(3));
  Jump(kSet, ~static_cast<uint32_t>(MREMAP_MAYMOVE), kRefuse, kAboveName);
  Place(kAdvise);
  Load(ArgLow(2));
  Jump(kEq, kAdvice[0], kAboveName, kNext);
  Jump(kEq, kAdvice[1], kAboveName, kNext);
  Jump(kEq, kAdvice[2], kAboveName, kRefuse);
  // Argument 0, an address, at or above the end of the name's mapping.
  Place(kAboveName);
  const uint64_t end = plan_.name.end;
  const uint32_t high = static_cast<uint32_t>(end >> 32);
  Load(ArgHigh(0));
  if (high == 0) {
    Jump(kEq, 0, kNext, kAllow);
  } else {
    Jump(kGt, high, kAllow, kNext);
    Jump(kEq, high, kNext, kRefuse);
  }
  Load(ArgLow(0));
  Jump(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(end), kAllow, kRefuse);
}

void FilterWriter::OutputPieces() {
  Place(kOutputFd);
  Load(ArgLow(0));
  Jump(kEq, static_cast<uint32_t>(plan_.output_fd), kAllow, kRefuse);
  // abort() signals its own process, and no other.
  Place(kOwnProcess);
  Load(ArgLow(0));
  Jump(kEq, static_cast<uint32_t>(::getpid()), kAllow, kRefuse);
  // Only the output's open as the command makes it, open(name, O_RDWR | O_CREAT | O_TRUNC |
  // O_CLOEXEC, 0666): exactly those flags but for the two the C library may add or leave out,
  // and that mode (the kernel reads 16 bits of it). Every other flag is refused, O_PATH first:
  // with it the kernel drops the rest and hands out a descriptor of any file.
  Place(kOutputOpen);
  Load(ArgLow(2));
  Stmt(BPF_ALU | BPF_AND | BPF_K, ~static_cast<uint32_t>(O_CLOEXEC | kLargeFile));
  Jump(kEq, O_RDWR | O_CREAT | O_TRUNC, kNext, kRefuse);
  Load(ArgLow(3));
  Stmt(BPF_ALU | BPF_AND | BPF_K, 0xffff);
  Jump(kEq, 0666, kOutputName, kRefuse);
  // stat(name): flags 0, links followed.
  Place(kOutputStat);
  Load(ArgLow(3));
  Jump(kEq, 0, kOutputName, kRefuse);
  // From the working directory, through the one read-only copy of the name, all 64 bits of it.
  Place(kOutputName);
  const uint64_t name = reinterpret_cast<uintptr_t>(plan_.name.name);
  Load(ArgLow(0));
  Jump(kEq, static_cast<uint32_t>(AT_FDCWD), kNext, kRefuse);
  Load(ArgLow(1));
  Jump(kEq, static_cast<uint32_t>(name), kNext, kRefuse);
  Load(ArgHigh(1));
  Jump(kEq, static_cast<uint32_t>(name >> 32), kAllow, kRefuse);
}

std::vector<sock_filter> SyscallFilter(const FilterPlan& plan) {
  FilterWriter f(plan);
  // Calls of another processor's numbering (32-bit x86 through int 0x80) are refused whole. The
  // x32 numbering (bit 30 set) needs no test of its own: the search lets through only exact
  // numbers, all below it.
  //
  // The architecture is compared through X, which the kernel does not follow when it attaches
  // the filter and runs it over every call number to find those it may let through without
  // running it: it gives up at the first instruction. Walking the search for each of some 900
  // numbers (both numberings) cost more than the filter's compilation, and far more than
  // running it for every call a conversion makes.
  f.Stmt(BPF_LDX | BPF_IMM, kAuditArch);
  f.Load(offsetof(seccomp_data, arch));
  f.Jump(BPF_JMP | BPF_JEQ | BPF_X, 0, kNext, kRefuse);
  f.Load(kNr);
  f.Search(AllowedCalls());
  f.Pieces();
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
