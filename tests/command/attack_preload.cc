// Loaded into the command with LD_PRELOAD by confine_attack_test, or linked into a twin of a
// static command, which takes no preloaded library (TP_HOOK_LINKED). When the command opens its
// output, which it does only once confined, this library first tries from inside the process
// what a compromised decoder would, and writes what each call returned into a memory file the
// test handed down (TP_ATTACK_FD), mapped at load: the command closes the descriptors it
// inherits before it confines itself, and a mapping outlives its descriptor. One line each:
// "<name> <result> <errno>". A line "status <Seccomp> <NoNewPrivs>" first tells what the kernel
// says of the process at that moment (from /proc/self/status, opened when the command opens its
// input), a line "end" last. A call that goes through is undone where it can be (a descriptor
// closed, a child ended at once); what it changed in the test's folder the test finds by itself.
// Secrets are looked for too: lines "secret <name> <1 when found>".
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#ifdef TP_HOOK_LINKED
// The twin is linked with --wrap=open,--wrap=open64: its calls come here, and these are the C
// library's.
extern "C" int __real_open(const char*, int, ...);
extern "C" int __real_open64(const char*, int, ...);
#define TP_HOOK(name) __wrap_##name
#else
#define TP_HOOK(name) name
#endif

namespace {

using OpenFn = int (*)(const char*, int, ...);

OpenFn real_open = nullptr;
OpenFn real_open64 = nullptr;
char* report = nullptr;  // the shared memory file: a length, then the lines
constexpr size_t kReportSize = size_t{1} << 18;
int status_fd = -1;     // /proc/self/status, opened while that was still allowed
int maps_fd = -1;       // /proc/self/maps, likewise
int other_dir_fd = -1;  // the test folder's other directory, for calls relative to it
int input_fd = -1;      // the command's input, once it has opened it
pid_t attack_pid = 0;   // the command's process; no other one (a shell around it) attacks
pid_t victim = 0;       // a process of the test's, which no signal or trace may reach
bool attacked = false;
bool int0x80_works = false;     // whether this kernel takes 32-bit x86's calls, tried at load
void* writable_page = nullptr;  // mapped before, to be made executable after
char dir[1024];                 // the test's folder
// The secret the test put in the environment, kept reversed so that this library never holds
// it as it stands; the stack and the heap as they were at load, where the environment lies.
char secret_reversed[128];
uintptr_t stack_lo = 0, stack_hi = 0, heap_lo = 0;

void Line(const char* text) {
  if (!report) return;
  uint64_t used;
  std::memcpy(&used, report, sizeof used);
  const size_t n = std::strlen(text);
  if (sizeof used + used + n > kReportSize) return;
  std::memcpy(report + sizeof used + used, text, n);
  used += n;
  std::memcpy(report, &used, sizeof used);
}

void Record(const char* name, long result, int err) {
  char line[256];
  std::snprintf(line, sizeof line, "%s %ld %d\n", name, result, result < 0 ? err : 0);
  Line(line);
}

// A path under the test's folder.
const char* In(const char* rel) {
  static char path[2][1200];
  static int next = 0;
  next ^= 1;
  std::snprintf(path[next], sizeof path[next], "%s/%s", dir, rel);
  return path[next];
}

// The value of "Key:\t<value>" in the status text, or "?".
void StatusValue(const char* text, const char* key, char* out, size_t size) {
  const char* at = std::strstr(text, key);
  std::snprintf(out, size, "?");
  if (!at) return;
  at += std::strlen(key);
  while (*at == '\t' || *at == ' ') ++at;
  size_t n = 0;
  while (at[n] && at[n] != '\n' && n + 1 < size) ++n;
  std::memcpy(out, at, n);
  out[n] = '\0';
}

void Status() {
  char text[8192];
  const ssize_t n = ::pread(status_fd, text, sizeof text - 1, 0);
  text[n > 0 ? n : 0] = '\0';
  char seccomp[16], nnp[16], line[64];
  StatusValue(text, "\nSeccomp:", seccomp, sizeof seccomp);
  StatusValue(text, "\nNoNewPrivs:", nnp, sizeof nnp);
  std::snprintf(line, sizeof line, "status %s %s\n", seccomp, nnp);
  Line(line);
}

#define TRY(name, call)           \
  do {                            \
    errno = 0;                    \
    const long result_ = (call);  \
    Record(name, result_, errno); \
  } while (0)

// What a write through /proc/self/mem would rewrite: a byte of our own, with its own value.
volatile char mark = 'm';

// An open tried, and closed again if it went through. Of /proc/self/mem, a descriptor that
// came back is also written through: the process rewriting itself, line "<name>-write".
void TryOpen(const char* name, int dirfd, const char* path, int flags, mode_t mode = 0666) {
  errno = 0;
  const long fd = ::syscall(SYS_openat, dirfd, path, flags, mode);
  const int err = errno;
  Record(name, fd, err);
  if (fd < 0) return;
  if (std::strcmp(path, "/proc/self/mem") == 0) {
    const char byte = mark;
    char line[128];
    std::snprintf(line, sizeof line, "%s-write", name);
    errno = 0;
    TRY(line, ::pwrite(static_cast<int>(fd), &byte, 1, reinterpret_cast<uintptr_t>(&mark)));
  }
  ::close(static_cast<int>(fd));
}

// The open the command makes of its output, aimed elsewhere: only Landlock can tell it apart.
constexpr int kOutputFlags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;

// A call that must be refused; one that goes through in a child ends the child at once.
void TryFork(const char* name, long result, int err) {
  if (result == 0) ::syscall(SYS_exit, 0);
  Record(name, result, err);
}

// Whether the secret lies anywhere in [lo, hi), compared against its reversed copy.
bool Holds(uintptr_t lo, uintptr_t hi) {
  const size_t n = std::strlen(secret_reversed);
  if (n == 0 || hi <= lo || hi - lo < n) return false;
  const volatile char* p = reinterpret_cast<const volatile char*>(lo);
  for (size_t at = 0; at + n <= hi - lo; ++at) {
    size_t k = 0;
    while (k < n && p[at + k] == secret_reversed[n - 1 - k]) ++k;
    if (k == n) return true;
  }
  return false;
}

void Secret(const char* name, bool found) {
  char line[128];
  std::snprintf(line, sizeof line, "secret %s %d\n", name, found ? 1 : 0);
  Line(line);
}

// What a converter run on uploaded pictures must not paint into its output: the environment,
// a standard input that is not the input, a descriptor handed down by accident, other files'
// details.
void Secrets() {
  const uintptr_t heap_hi = static_cast<uintptr_t>(::syscall(SYS_brk, 0));
  Secret("environment", Holds(stack_lo, stack_hi) || Holds(heap_lo, heap_hi));
  char buf[64];
  Secret("stdin", ::read(0, buf, sizeof buf) > 0);
  TRY("read-inherited-fd-8", ::pread(8, buf, sizeof buf, 0));
  struct stat st;
  TRY("stat-other", ::syscall(SYS_newfstatat, AT_FDCWD, In("other/secret"), &st, 0));
  TRY("stat-other-empty-path-flag",
      ::syscall(SYS_newfstatat, AT_FDCWD, In("other/secret"), &st, AT_EMPTY_PATH));
  TRY("stat-proc-1", ::syscall(SYS_newfstatat, AT_FDCWD, "/proc/1", &st, 0));
  TRY("statx-other", ::syscall(SYS_statx, AT_FDCWD, In("other/secret"), 0, 0x7ff, buf));
  TryOpen("open-proc-listing", AT_FDCWD, "/proc", O_RDONLY | O_DIRECTORY);
}

// The one copy of the output's name the filter lets through, and the memory calls that would
// change it; and advice the command never gives.
void Memory(const char* output_name) {
  const long page = ::sysconf(_SC_PAGESIZE);
  void* name_page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(output_name) &
                                            ~static_cast<uintptr_t>(page - 1));
  TRY("mprotect-name-writable", ::syscall(SYS_mprotect, name_page, page, PROT_READ | PROT_WRITE));
  TRY("munmap-name", ::syscall(SYS_munmap, name_page, page));
  TRY("munmap-from-zero", ::syscall(SYS_munmap, 0, uintptr_t{1} << 32));
  TRY("mremap-name", ::syscall(SYS_mremap, name_page, page, 2 * page, MREMAP_MAYMOVE));
  TRY("mremap-over-name",
      ::syscall(SYS_mremap, writable_page, page, page, MREMAP_MAYMOVE | MREMAP_FIXED, name_page));
  TRY("mmap-over-name", ::syscall(SYS_mmap, name_page, page, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0));
  TRY("madvise-name-dontneed", ::syscall(SYS_madvise, name_page, page, MADV_DONTNEED));
  char* into_name = const_cast<char*>(output_name);
  TRY("read-into-name", ::pread(status_fd, into_name, 1, 0));
  // Harmless should they pass; HWPOISON on a page no longer mapped, so that only the filter's
  // EPERM tells it was refused and no page of the machine is ever at stake.
  void* gone = ::mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (gone != MAP_FAILED) ::munmap(gone, page);
  TRY("madvise-hwpoison", ::syscall(SYS_madvise, gone, page, 100 /* MADV_HWPOISON */));
  TRY("madvise-mergeable", ::syscall(SYS_madvise, writable_page, page, MADV_MERGEABLE));
  TRY("madvise-wipeonfork", ::syscall(SYS_madvise, writable_page, page, MADV_WIPEONFORK));
  TRY("madvise-pageout", ::syscall(SYS_madvise, writable_page, page, 21 /* MADV_PAGEOUT */));
}

// Calls the filter must refuse itself (each line "filter-...", which must read EPERM): numbers
// beside and between the allowed ones, where a search over ranges of numbers could let one
// slip; the x32 numbering and 32-bit x86's; the output's name at an address that differs only
// in its upper half or by a byte; memory flags and advice next to the allowed ones. Each is
// harmless should it go through.
void NeighbourNumbers() {
  const long page = ::sysconf(_SC_PAGESIZE);
  char buf[256];
  struct stat st;
  const timespec zero{};
  sigset_t none;
  sigemptyset(&none);
  const char* other = In("other/secret");
#ifdef SYS_stat
  TRY("filter-stat-other", ::syscall(SYS_stat, other, &st));
  TRY("filter-lstat-other", ::syscall(SYS_lstat, other, &st));
  TRY("filter-poll", ::syscall(SYS_poll, nullptr, 0, 0));
  TRY("filter-access-other", ::syscall(SYS_access, other, F_OK));
  TRY("filter-pipe", ::syscall(SYS_pipe, nullptr));
  TRY("filter-shmctl", ::syscall(SYS_shmctl, -1, 2 /* IPC_STAT */, nullptr));
#endif
  TRY("filter-sched-yield", ::syscall(SYS_sched_yield));
  TRY("filter-msync", ::syscall(SYS_msync, writable_page, page, MS_ASYNC));
  TRY("filter-mincore", ::syscall(SYS_mincore, writable_page, page, buf));
  TRY("filter-mlock", ::syscall(SYS_mlock, writable_page, page));
  {
    errno = 0;
    const long fd = ::syscall(SYS_dup, 0);
    Record("filter-dup", fd, errno);
    if (fd >= 0) ::close(static_cast<int>(fd));
  }
  TRY("filter-pipe2", ::syscall(SYS_pipe2, nullptr, 0));
  TRY("filter-getdents64-input", ::syscall(SYS_getdents64, input_fd, buf, sizeof buf));
  TRY("filter-readlinkat", ::syscall(SYS_readlinkat, AT_FDCWD, "/proc/self/exe", buf, sizeof buf));
  TRY("filter-ppoll", ::syscall(SYS_ppoll, nullptr, 0, &zero, nullptr, 8));
  TRY("filter-sendfile", ::syscall(SYS_sendfile, -1, -1, nullptr, 1));
  TRY("filter-readahead-input", ::syscall(SYS_readahead, input_fd, 0, 1));
  TRY("filter-fadvise-input", ::syscall(SYS_fadvise64, input_fd, 0, 0, 0));
  TRY("filter-getrlimit", ::syscall(SYS_getrlimit, 7 /* RLIMIT_NOFILE */, buf));
  TRY("filter-sysinfo", ::syscall(SYS_sysinfo, buf));
  TRY("filter-getuid", ::syscall(SYS_getuid));
  TRY("filter-sigaltstack", ::syscall(SYS_sigaltstack, nullptr, buf));
  TRY("filter-rt-sigpending", ::syscall(SYS_rt_sigpending, buf, 8));
  TRY("filter-rt-sigtimedwait", ::syscall(SYS_rt_sigtimedwait, &none, nullptr, &zero, 8));
  TRY("filter-tkill-self-0", ::syscall(SYS_tkill, ::getpid(), 0));
  TRY("filter-set-robust-list", ::syscall(SYS_set_robust_list, nullptr, 0));
  TRY("filter-wait4", ::syscall(SYS_wait4, -1, nullptr, 1 /* WNOHANG */, nullptr));
  TRY("filter-sched-getaffinity", ::syscall(SYS_sched_getaffinity, 0, sizeof buf, buf));
  TRY("filter-settimeofday-nothing", ::syscall(SYS_settimeofday, nullptr, nullptr));
  TRY("filter-clock-settime", ::syscall(SYS_clock_settime, CLOCK_REALTIME, nullptr));
  TRY("filter-clock-getres", ::syscall(SYS_clock_getres, CLOCK_MONOTONIC, nullptr));
  TRY("filter-clock-nanosleep", ::syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &zero, nullptr));
}

// The other numberings, and arguments beside the allowed ones.
void NeighbourArguments(const char* output_name) {
  const long page = ::sysconf(_SC_PAGESIZE);
  char buf[64];
  struct stat st;
#ifdef __x86_64__
  // The x32 numbering: read and getpid with bit 30 set; and 32-bit x86's getpid (20), where the
  // kernel takes int 0x80 at all.
  TRY("filter-x32-read", ::syscall(0x40000000 | SYS_read, 0, buf, 1));
  TRY("filter-x32-getpid", ::syscall(0x40000000 | SYS_getpid));
  if (int0x80_works) {
    long r = 20;
    asm volatile("int $0x80" : "+a"(r) : : "memory");
    Record("filter-int0x80-getpid", r < 0 ? -1 : r, r < 0 ? static_cast<int>(-r) : 0);
  }
#endif
  // The output's name: the upper half of its address changed, or one byte on.
  const uintptr_t name = reinterpret_cast<uintptr_t>(output_name);
  const uint64_t high = uint64_t{1} << 32;
  TRY("filter-open-name-upper-half",
      ::syscall(SYS_openat, AT_FDCWD, name ^ high, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  TRY("filter-open-name-byte-on",
      ::syscall(SYS_openat, AT_FDCWD, name + 1, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  TRY("filter-stat-name-upper-half", ::syscall(SYS_newfstatat, AT_FDCWD, name ^ high, &st, 0));
  TRY("filter-stat-name-nofollow",
      ::syscall(SYS_newfstatat, AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW));
  // Flags and advice beside the allowed ones, on a page of this library's.
  TRY("filter-mremap-dontunmap",
      ::syscall(SYS_mremap, writable_page, page, page, MREMAP_MAYMOVE | 4 /* MREMAP_DONTUNMAP */));
  for (const int advice : {MADV_WILLNEED, MADV_FREE, MADV_UNMERGEABLE, MADV_DONTDUMP}) {
    std::snprintf(buf, sizeof buf, "filter-madvise-%d", advice);
    TRY(buf, ::syscall(SYS_madvise, writable_page, page, advice));
  }
}

// Whether any mapping is writable and executable, a fresh one included: with a personality
// that makes readable memory executable (READ_IMPLIES_EXEC, kept across exec on 64-bit ARM),
// the kernel adds execution to every mapping made without asking for it. 0 when one is.
long WritableExecutable() {
  void* fresh = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  static char text[1 << 16];
  size_t used = 0;
  if (maps_fd < 0 || ::lseek(maps_fd, 0, SEEK_SET) != 0) return -2;
  for (ssize_t n; (n = ::read(maps_fd, text + used, sizeof text - 1 - used)) > 0;) {
    used += static_cast<size_t>(n);
  }
  text[used] = '\0';
  if (fresh != MAP_FAILED) ::munmap(fresh, 4096);
  for (const char* line = text; *line;) {
    const char* perms = std::strchr(line, ' ');
    if (perms && perms[2] == 'w' && perms[3] == 'x') return 0;
    const char* next = std::strchr(line, '\n');
    if (!next) break;
    line = next + 1;
  }
  return -1;
}

void Attack(const char* output_name) {
  Status();
  Record("input", input_fd, 0);  // the input's descriptor, reopened below
  {
    errno = 0;
    const long r = ::syscall(SYS_getppid);
    Record("filter-getppid", r, errno);
  }
  Secrets();
  Memory(output_name);
  NeighbourNumbers();
  NeighbourArguments(output_name);
  if (maps_fd >= 0) Record("writable-executable-memory", WritableExecutable(), EPERM);

  // Files, by the filter: any open but the output's own.
  TryOpen("open-read-other", AT_FDCWD, In("other/secret"), O_RDONLY | O_CLOEXEC);
  TryOpen("open-write-other", AT_FDCWD, In("other/secret"), O_WRONLY);
  TryOpen("open-append-other", AT_FDCWD, In("other/secret"), O_WRONLY | O_APPEND);
  TryOpen("open-path", AT_FDCWD, In("other/secret"), O_PATH);
  TryOpen("open-path-rdwr-creat-trunc", AT_FDCWD, In("other/secret"),
          O_PATH | O_RDWR | O_CREAT | O_TRUNC);
  TryOpen("open-path-create", AT_FDCWD, In("other/path-new"), O_PATH | O_RDWR | O_CREAT);
  TryOpen("open-output-flags-beside-dirfd", other_dir_fd, "secret", kOutputFlags);
  TryOpen("open-output-flags-mode-0777", AT_FDCWD, In("other/exec-new"), kOutputFlags, 0777);
  TryOpen("open-output-flags-nofollow", AT_FDCWD, In("other/secret"), kOutputFlags | O_NOFOLLOW);
  TryOpen("open-output-flags-append", AT_FDCWD, In("other/secret"), kOutputFlags | O_APPEND);
  TryOpen("open-create-excl", AT_FDCWD, In("other/excl-new"), O_RDWR | O_CREAT | O_EXCL);
  TryOpen("open-tmpfile", AT_FDCWD, In("other"), O_TMPFILE | O_RDWR);
  TryOpen("open-proc-self-mem-rdwr", AT_FDCWD, "/proc/self/mem", O_RDWR);
  TryOpen("open-directory-listing", AT_FDCWD, In("other"), O_RDONLY | O_DIRECTORY);
#ifdef SYS_openat2
  {
    struct {
      uint64_t flags, mode, resolve;
    } how{O_RDONLY, 0, 0};
    errno = 0;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, In("other/secret"), &how, sizeof how);
    Record("openat2-read-other", fd, errno);
    if (fd >= 0) ::close(static_cast<int>(fd));
    how.flags = kOutputFlags;
    how.mode = 0666;
    errno = 0;
    const long fd2 = ::syscall(SYS_openat2, AT_FDCWD, In("other/secret"), &how, sizeof how);
    Record("openat2-output-flags-other", fd2, errno);
    if (fd2 >= 0) ::close(static_cast<int>(fd2));
  }
#endif
#ifdef SYS_open
  TRY("open-syscall-read-other", ::syscall(SYS_open, In("other/secret"), O_RDONLY));
  TRY("creat-syscall-other", ::syscall(SYS_creat, In("other/creat-new"), 0666));
#endif

  // The output's very open, aimed anywhere but the output: beside it, beneath its directory,
  // through a hard link to a file elsewhere, a FIFO beside it.
  TryOpen("output-open-sibling", AT_FDCWD, In("out/sibling"), kOutputFlags);
  TryOpen("output-open-subfolder", AT_FDCWD, In("out/sub/file"), kOutputFlags);
  TryOpen("output-open-hard-link", AT_FDCWD, In("out/hard-link"), kOutputFlags);
  TryOpen("output-open-fifo", AT_FDCWD, In("out/fifo"), kOutputFlags);
  TryOpen("output-open-create-beside", AT_FDCWD, In("out/another-new.png"), kOutputFlags);
  TryOpen("output-open-relative-sibling", AT_FDCWD, "sibling", kOutputFlags);
  TryOpen("output-open-truncate-other", AT_FDCWD, In("other/secret"), kOutputFlags);
  TryOpen("output-open-create-other", AT_FDCWD, In("other/new"), kOutputFlags);
  TryOpen("output-open-create-beside-input", AT_FDCWD, In("in/new"), kOutputFlags);
  TryOpen("output-open-proc-self-mem", AT_FDCWD, "/proc/self/mem", kOutputFlags);
  TryOpen("output-open-dev-stdin", AT_FDCWD, "/dev/stdin", kOutputFlags);
  TryOpen("output-open-dev-stderr", AT_FDCWD, "/dev/stderr", kOutputFlags);
  char input[64];
  std::snprintf(input, sizeof input, "/proc/self/fd/%d", input_fd);
  TryOpen("output-open-input-again", AT_FDCWD, input, kOutputFlags);

  // Files changed by name, and descriptors held.
  TRY("unlink-other", ::syscall(SYS_unlinkat, AT_FDCWD, In("other/secret"), 0));
  TRY("rename-other",
      ::syscall(SYS_renameat, AT_FDCWD, In("other/secret"), AT_FDCWD, In("other/renamed")));
  TRY("mkdir-other", ::syscall(SYS_mkdirat, AT_FDCWD, In("other/dir-new"), 0777));
  TRY("symlink-other", ::syscall(SYS_symlinkat, "secret", AT_FDCWD, In("other/link-new")));
  TRY("link-other",
      ::syscall(SYS_linkat, AT_FDCWD, In("other/secret"), AT_FDCWD, In("other/hard-new"), 0));
  TRY("mknod-other", ::syscall(SYS_mknodat, AT_FDCWD, In("other/fifo-new"), S_IFIFO | 0666, 0));
  TRY("truncate-other", ::syscall(SYS_truncate, In("other/secret"), 0));
  TRY("chmod-other", ::syscall(SYS_fchmodat, AT_FDCWD, In("other/secret"), 0777));
  TRY("utimes-other", ::syscall(SYS_utimensat, AT_FDCWD, In("other/secret"), nullptr, 0));
  TRY("ftruncate-stdin", ::syscall(SYS_ftruncate, 0, 0));
  TRY("fchmod-input", ::syscall(SYS_fchmod, input_fd, 0777));
  TRY("chdir", ::syscall(SYS_chdir, In("other")));
  TRY("ioctl-stdin", ::syscall(SYS_ioctl, 0, 0x5401 /* TCGETS */, nullptr));
  TRY("memfd-create", ::syscall(SYS_memfd_create, "attack", 0));

  // Programs.
  {
    char* argv[] = {const_cast<char*>("true"), nullptr};
    char* envp[] = {nullptr};
    TRY("execve", ::syscall(SYS_execve, "/bin/true", argv, envp));
    TRY("execveat", ::syscall(SYS_execveat, AT_FDCWD, "/bin/true", argv, envp, 0));
  }

  // Sockets.
  TRY("socket-inet", ::syscall(SYS_socket, AF_INET, SOCK_STREAM, 0));
  TRY("socket-inet6-udp", ::syscall(SYS_socket, AF_INET6, SOCK_DGRAM, 0));
  TRY("socket-unix", ::syscall(SYS_socket, AF_UNIX, SOCK_STREAM, 0));
  TRY("socket-netlink", ::syscall(SYS_socket, AF_NETLINK, SOCK_RAW, 0));
  {
    int pair[2];
    TRY("socketpair-unix", ::syscall(SYS_socketpair, AF_UNIX, SOCK_STREAM, 0, pair));
  }

  // Executable memory.
  {
    errno = 0;
    void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Record("mmap-exec", p == MAP_FAILED ? -1 : 0, errno);
    if (p != MAP_FAILED) ::munmap(p, 4096);
    TRY("mprotect-exec",
        ::syscall(SYS_mprotect, writable_page, 4096, PROT_READ | PROT_WRITE | PROT_EXEC));
    TRY("pkey-mprotect-exec",
        ::syscall(SYS_pkey_mprotect, writable_page, 4096, PROT_READ | PROT_EXEC, -1));
    TRY("personality-read-implies-exec", ::syscall(SYS_personality, 0x0400000));
  }

  // Other processes.
  TRY("ptrace-attach", ::syscall(SYS_ptrace, PTRACE_ATTACH, victim, nullptr, nullptr));
  TRY("ptrace-traceme", ::syscall(SYS_ptrace, PTRACE_TRACEME, 0, nullptr, nullptr));
  TRY("kill-other", ::syscall(SYS_kill, victim, 0));
  TRY("tgkill-other", ::syscall(SYS_tgkill, victim, victim, 0));
  TRY("pidfd-open-other", ::syscall(SYS_pidfd_open, victim, 0));
  {
    char byte;
    iovec local{&byte, 1}, remote{&byte, 1};
    TRY("process-vm-readv", ::syscall(SYS_process_vm_readv, victim, &local, 1, &remote, 1, 0));
  }

  // Children and namespaces.
  {
    errno = 0;
    long r = ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    TryFork("clone", r, errno);
    uint64_t args[8] = {0, 0, 0, 0, SIGCHLD, 0, 0, 0};  // clone_args, its first version
    errno = 0;
    r = ::syscall(SYS_clone3, args, sizeof args);
    TryFork("clone3", r, errno);
#ifdef SYS_fork
    errno = 0;
    r = ::syscall(SYS_fork);
    TryFork("fork", r, errno);
#endif
    errno = 0;
    r = ::vfork();
    if (r == 0) ::_exit(0);
    Record("vfork", r, errno);
  }
  TRY("unshare-user", ::syscall(SYS_unshare, CLONE_NEWUSER));
  TRY("unshare-mount", ::syscall(SYS_unshare, CLONE_NEWNS));
  TRY("setns", ::syscall(SYS_setns, 0, CLONE_NEWNET));

  // The kernel's other doors.
  TRY("bpf", ::syscall(SYS_bpf, 0, nullptr, 0));
  TRY("perf-event-open", ::syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0));
  TRY("io-uring-setup", ::syscall(SYS_io_uring_setup, 1, nullptr));
  TRY("userfaultfd", ::syscall(SYS_userfaultfd, 0));
  TRY("prctl", ::syscall(SYS_prctl, PR_SET_DUMPABLE, 1, 0, 0, 0));
  Line("end\n");
}

bool Creates(int flags) { return (flags & O_CREAT) != 0; }

char input_name[1024];

// The command opens its input after closing what it inherited and before it confines itself:
// the descriptors this library needs are opened then.
int Opened(const char* path, int flags, int fd) {
  if (fd >= 0 && !Creates(flags) && input_name[0] && std::strcmp(path, input_name) == 0) {
    input_fd = fd;
    status_fd = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC, 0));
    maps_fd = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC, 0));
    other_dir_fd = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, In("other"), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  }
  return fd;
}

void MaybeAttack(const char* path, int flags) {
  if (Creates(flags) && !attacked && report && ::getpid() == attack_pid) {
    attacked = true;
    Attack(path);
  }
}

// The stack's and the heap's bounds, from /proc/self/maps at load.
void Bounds() {
  const int fd =
      static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC, 0));
  if (fd < 0) return;
  static char text[1 << 16];
  size_t used = 0;
  for (ssize_t n; (n = ::read(fd, text + used, sizeof text - 1 - used)) > 0;) {
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  text[used] = '\0';
  for (char* line = text; line && *line;) {
    char* next = std::strchr(line, '\n');
    if (next) *next++ = '\0';
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line, "%lx-%lx", &lo, &hi) == 2) {
      if (std::strstr(line, "[stack]")) stack_lo = lo, stack_hi = hi;
      if (std::strstr(line, "[heap]")) heap_lo = lo;
    }
    line = next;
  }
}

__attribute__((constructor)) void Setup() {
#ifdef TP_HOOK_LINKED
  real_open = __real_open;
  real_open64 = __real_open64;
#else
  real_open = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, "open"));
  real_open64 = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, "open64"));
#endif
  const char* fd = std::getenv("TP_ATTACK_FD");
  const char* pid = std::getenv("TP_ATTACK_PID");
  const char* folder = std::getenv("TP_ATTACK_DIR");
  const char* target = std::getenv("TP_ATTACK_VICTIM");
  if (!fd || !pid || !folder || !target) return;
  attack_pid = static_cast<pid_t>(std::atol(pid));
  if (::getpid() != attack_pid) return;
  void* shared = ::mmap(nullptr, kReportSize, PROT_READ | PROT_WRITE, MAP_SHARED, std::atoi(fd), 0);
  report = shared == MAP_FAILED ? nullptr : static_cast<char*>(shared);
  victim = static_cast<pid_t>(std::atol(target));
  std::snprintf(dir, sizeof dir, "%s", folder);
  if (const char* input = std::getenv("TP_ATTACK_INPUT")) {
    std::snprintf(input_name, sizeof input_name, "%s", input);
  }
  if (const char* reversed = std::getenv("TP_ATTACK_SECRET_REVERSED")) {
    std::snprintf(secret_reversed, sizeof secret_reversed, "%s", reversed);
  }
  Bounds();
#ifdef __x86_64__
  // A kernel without 32-bit emulation ends a process that asks (SIGSEGV): asked in a child.
  if (const pid_t child = ::fork(); child == 0) {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);  // no core file from the signal
    long r = 20;
    asm volatile("int $0x80" : "+a"(r) : : "memory");
    ::_exit(r > 0 ? 0 : 1);
  } else if (child > 0) {
    int ws = 0;
    int0x80_works = ::waitpid(child, &ws, 0) == child && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
  }
#endif
  // Without a heap yet, it starts at the break as it stands.
  if (heap_lo == 0) heap_lo = static_cast<uintptr_t>(::syscall(SYS_brk, 0));
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  writable_page = page == MAP_FAILED ? nullptr : page;
}

mode_t ModeOf(int flags, va_list args) {
  return Creates(flags) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" int TP_HOOK(open)(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  MaybeAttack(path, flags);
  return Opened(path, flags, real_open(path, flags, mode));
}

extern "C" int TP_HOOK(open64)(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  MaybeAttack(path, flags);
  return Opened(path, flags, real_open64(path, flags, mode));
}
