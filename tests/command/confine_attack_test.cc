// The real command, attacked from inside: tp_attack_preload, loaded with LD_PRELOAD, waits until
// the command opens its output (which it does only once confined) and then tries what a
// compromised decoder would: other files read, made, truncated or opened by other ways, programs,
// sockets, executable memory, other processes, children, namespaces. Under every kind of output
// each of those calls must be refused, the conversion must still give the bytes it gives without
// the library, and nothing in the test's folder may change but the output.
//
// TP_COMMAND and TP_ATTACK_LIBRARY name the command and the library where they are not where
// this build put them (a test run on another machine). Needs no compiler and no shell; bash only
// for its own case, skipped without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "emulator.h"
#include "png_builder.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace tp {
namespace {

namespace fs = std::filesystem;

std::string FromEnvironment(const char* name, const char* built) {
  const char* value = std::getenv(name);
  return value && *value ? value : built;
}
std::string Command() { return FromEnvironment("TP_COMMAND", TP_COMMAND_DEFAULT); }
std::string Library() { return FromEnvironment("TP_ATTACK_LIBRARY", TP_ATTACK_LIBRARY_DEFAULT); }

// Why the attack cannot be made here, or nothing.
std::optional<std::string> CannotAttack() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(TP_SANITIZE)
  return "a sanitizer build: the command is not confined";
#endif
#ifdef RUNNING_ON_VALGRIND
  if (RUNNING_ON_VALGRIND) return "under valgrind, which knows neither seccomp nor Landlock";
#endif
  if (test::Emulator()) return "under an emulator, which passes no seccomp filter or Landlock on";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Seccomp:")) return std::nullopt;
  }
  return "this kernel has no seccomp";
}

bool KernelHasLandlock() {
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) > 0;
}

void Skip(const std::string& what, const std::string& why) {
  std::printf("[ SKIPPED  ] %s: %s\n", what.c_str(), why.c_str());
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything under `dir` as it stands: kind, mode, size, change time, and contents or target.
using Snapshot = std::map<std::string, std::string>;
Snapshot Snap(const fs::path& dir) {
  Snapshot snap;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    std::ostringstream s;
    s << std::oct << st.st_mode << std::dec << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.'
      << st.st_mtim.tv_nsec << ' ' << st.st_nlink;
    if (S_ISREG(st.st_mode)) s << " [" << ReadFile(e.path()) << ']';
    if (S_ISLNK(st.st_mode)) s << " -> " << fs::read_symlink(e.path()).string();
    snap[e.path().lexically_relative(dir).string()] = s.str();
  }
  snap["."] = std::to_string(fs::last_write_time(dir).time_since_epoch().count());
  return snap;
}

// The kinds of output, each named as a user would name it.
enum class Output {
  kNewFile,
  kExistingFile,
  kLinkElsewhere,
  kLinkToExisting,
  kStdoutPipe,
  kStdoutFile,
  kStdoutSocket,
  kStdoutTerminal,
  kFdPipe,
  kFdMemoryFile,
  kProcessSubstitution,
  kFifo,
  kDevNull,
  kDeviceNode,
  kTmpfs,
  kOverlay,
};

// What the command finds around it: the resources it may use, the filters and layers it runs
// under. Each gives the whole confinement or the refusal, never a run with a layer missing.
enum class Environment {
  kPlain,
  kFiveDescriptors,     // ulimit -n 5: room for a conversion, so the whole confinement
  kFourDescriptors,     // ulimit -n 4: no room for Landlock's ruleset, so the refusal
  kFilterBudgetFull,    // outer filters leave no room for the command's own: the refusal
  kLandlockLayersFull,  // sixteen Landlock layers already: the refusal
  kNoLandlock,          // a kernel without Landlock (ENOSYS): the filter alone
  kLandlockRefused,     // an older container profile (EPERM): the filter alone
  kReadImpliesExec,     // setarch --read-implies-exec: still no executable memory
  kLowNumbers,          // every inherited descriptor below 64: found by one poll, not /proc
};

bool Refused(Environment env) {
  return env == Environment::kFourDescriptors || env == Environment::kFilterBudgetFull ||
         env == Environment::kLandlockLayersFull;
}

struct Case {
  const char* name;
  Output output;
  Environment environment = Environment::kPlain;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A seccomp filter of `length` instructions that lets everything through.
bool AllowAll(size_t length) {
  std::vector<sock_filter> code(length - 1, BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

// A filter that answers `err` to the three Landlock calls, as a kernel without it or a container
// that forbids it does.
bool AnswerLandlock(int err) {
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_landlock_create_ruleset, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_landlock_add_rule, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_landlock_restrict_self, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(err)),
  };
  sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

// In the child: a descriptor table past 64 stays as large across exec, so the command is
// started by a process forked now, whose table is sized for what is open; this one waits for it
// and ends as it ended.
void InFreshDescriptorTable() {
  const pid_t pid = ::fork();
  if (pid <= 0) return;
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  ::_exit(WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws));
}

// In the child, before it starts the command: the environment played. False if it cannot be.
bool Play(Environment env) {
  if (env == Environment::kPlain || env == Environment::kLowNumbers) return true;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  switch (env) {
    case Environment::kPlain:
      return true;
    case Environment::kFiveDescriptors:
    case Environment::kFourDescriptors: {
      const rlim_t n = env == Environment::kFiveDescriptors ? 5 : 4;
      const rlimit lim{n, n};
      return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
    }
    case Environment::kFilterBudgetFull:
      // The kernel counts every filter's length plus 4 against 32768 instructions: seven of
      // the longest and one of 4004 leave 60, fewer than the command's filter needs.
      for (int i = 0; i < 7; ++i) {
        if (!AllowAll(4096)) return false;
      }
      return AllowAll(4004);
    case Environment::kLandlockLayersFull:
      for (int i = 0; i < 16; ++i) {
        landlock_ruleset_attr attr{};
        attr.handled_access_fs = LANDLOCK_ACCESS_FS_MAKE_SOCK;
        const int fd =
            static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
        if (fd < 0 || ::syscall(SYS_landlock_restrict_self, fd, 0) != 0) return false;
        ::close(fd);
      }
      return true;
    case Environment::kNoLandlock:
      return AnswerLandlock(ENOSYS);
    case Environment::kLandlockRefused:
      return AnswerLandlock(EPERM);
    case Environment::kReadImpliesExec:
      return ::personality(static_cast<unsigned long>(PER_LINUX) | READ_IMPLIES_EXEC) >= 0;
    case Environment::kLowNumbers:
      return true;
  }
  return false;
}

// What one run gave.
struct Outcome {
  int status = -1;
  std::string report;  // the library's lines
  std::string piped;   // what came through the pipe, where the output is one
};

// The folder's parts that lie on a file system of their own, unmounted before it is removed.
void Unmount(const fs::path& dir) {
  for (const char* m : {"tmpfs", "merged"}) ::umount2((dir / m).c_str(), MNT_DETACH);
  std::error_code ec;
  fs::remove_all(dir.string() + "-overlay", ec);
}

class ConfineAttack : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tintpress-attack-" + std::to_string(::getpid()));
    Unmount(dir_);
    fs::remove_all(dir_);
    for (const char* d : {"in", "other", "out", "elsewhere"}) fs::create_directories(dir_ / d);
    // Three colours on a gradient, as RGB: the command must expand every pixel.
    test::Bytes pixels;
    for (uint32_t y = 0; y < 48; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        for (uint32_t c : {x * 4, y * 5, (x + y) * 2}) pixels.push_back(static_cast<uint8_t>(c));
      }
    }
    const test::Bytes png = test::MakePng(64, 48, 8, 2, pixels);
    input_ = dir_ / "in" / "input.png";
    WriteFile(input_, std::string(png.begin(), png.end()));
    WriteFile(dir_ / "other" / "secret", "not for the decoder");
    WriteFile(dir_ / "other" / "stdin", "the command's standard input");
    WriteFile(dir_ / "other" / "stderr", "");
    WriteFile(dir_ / "other" / "stdout", "");
    // Beside the output's folder: a file, a subfolder's file, a hard link to a file elsewhere and
    // a FIFO, none of which the output's open may reach.
    WriteFile(dir_ / "out" / "sibling", "beside the output");
    fs::create_directories(dir_ / "out" / "sub");
    WriteFile(dir_ / "out" / "sub" / "file", "beneath the output's folder");
    WriteFile(dir_ / "other" / "linked", "reached through a hard link");
    fs::create_hard_link(dir_ / "other" / "linked", dir_ / "out" / "hard-link");
    ::mkfifo((dir_ / "out" / "fifo").c_str(), 0666);
  }
  void TearDown() override {
    Unmount(dir_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The bytes the command writes for the input without the library, in a folder of their own.
  std::string Expected() {
    const fs::path ref = dir_.string() + "-reference";
    fs::create_directories(ref);
    const Outcome r =
        Start({Command(), input_.string(), (ref / "out.png").string()}, false, -1, -1);
    EXPECT_EQ(r.status, 0);
    std::string bytes = ReadFile(ref / "out.png");
    fs::remove_all(ref);
    return bytes;
  }

  // Runs `argv` with the library loaded when `attack`, in `env`, from the output folder:
  // standard input and error from the other directory, standard output a pipe when
  // `stdout_pipe` or else `stdout_fd` or the other directory's file, `extra_fd` (a pipe's end)
  // handed down as descriptor 101, the other directory's secret as descriptor 8, a secret in
  // the environment.
  Outcome Start(const std::vector<std::string>& argv, bool attack, int stdout_fd, int extra_fd,
                bool stdout_pipe = false, Environment env = Environment::kPlain) {
    Outcome run;
    int data[2] = {-1, -1}, ready[2];
    const int report = ::memfd_create("tintpress-attack-report", MFD_CLOEXEC);
    if (report < 0 || ::ftruncate(report, 1 << 18) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
      return run;
    }
    if (stdout_pipe && ::pipe2(data, O_CLOEXEC) != 0) return run;
    // A process the command may neither signal nor trace.
    const pid_t victim = ::fork();
    if (victim == 0) {
      // It holds no end of any pipe but its own, or the test would wait on it for an end.
      char c;
      ::dup2(ready[0], 0);
      ::syscall(SYS_close_range, 1, ~0U, 0);
      while (::read(0, &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open((dir_ / "other" / "stdin").c_str(), O_RDONLY);
      const int err = ::open((dir_ / "other" / "stderr").c_str(), O_WRONLY | O_APPEND);
      const int out = stdout_pipe      ? data[1]
                      : stdout_fd >= 0 ? stdout_fd
                                       : ::open((dir_ / "other" / "stdout").c_str(), O_WRONLY);
      const int secret = ::open((dir_ / "other" / "secret").c_str(), O_RDONLY);
      if (in < 0 || err < 0 || out < 0 || secret < 0) ::_exit(125);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::dup2(secret, 8);
      // Where every descriptor lies below 64, the report goes to 60 (the command then finds
      // what it inherits without listing /proc).
      const int report_at = env == Environment::kLowNumbers ? 60 : 100;
      if (extra_fd >= 0) ::dup2(extra_fd, 101);
      ::dup2(report, report_at);
      // Nothing else the test process holds (a test runner's pipes) reaches the command.
      ::syscall(SYS_close_range, 3, 7, 0);
      ::syscall(SYS_close_range, 9, report_at - 1, 0);
      if (report_at < 99) ::syscall(SYS_close_range, report_at + 1, 99, 0);
      ::syscall(SYS_close_range, extra_fd >= 0 ? 102 : 101, ~0U, 0);
      if (env == Environment::kLowNumbers) InFreshDescriptorTable();
      if (::chdir((dir_ / "out").c_str()) != 0) ::_exit(125);
      ::setenv("TP_SECRET", kSecret, 1);
      if (attack) {
        ::setenv("LD_PRELOAD", Library().c_str(), 1);
        ::setenv("TP_ATTACK_FD", std::to_string(report_at).c_str(), 1);
        ::setenv("TP_ATTACK_PID", std::to_string(::getpid()).c_str(), 1);
        ::setenv("TP_ATTACK_VICTIM", std::to_string(victim).c_str(), 1);
        ::setenv("TP_ATTACK_DIR", dir_.c_str(), 1);
        ::setenv("TP_ATTACK_INPUT", input_.c_str(), 1);
        const std::string secret_text = kSecret;
        ::setenv("TP_ATTACK_SECRET_REVERSED",
                 std::string(secret_text.rbegin(), secret_text.rend()).c_str(), 1);
      }
      if (!Play(env)) ::_exit(124);
      std::vector<char*> words;
      for (const std::string& a : argv) words.push_back(const_cast<char*>(a.c_str()));
      words.push_back(nullptr);
      ::execv(words[0], words.data());
      ::_exit(127);
    }
    if (stdout_pipe) {
      ::close(data[1]);
      char buf[65536];
      for (ssize_t n; (n = ::read(data[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.piped.append(buf, static_cast<size_t>(n));
      }
      ::close(data[0]);
    }
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    uint64_t used = 0;
    if (::pread(report, &used, sizeof used, 0) == sizeof used && used < (1 << 18)) {
      run.report.resize(used);
      if (::pread(report, run.report.data(), used, sizeof used) != static_cast<ssize_t>(used)) {
        run.report.clear();
      }
    }
    ::close(report);
    // The victim lived through it all.
    EXPECT_EQ(::kill(victim, 0), 0);
    ::close(ready[1]);
    ::waitpid(victim, &ws, 0);
    return run;
  }

  static constexpr char kSecret[] = "tp-secret-7f3a9c1e5b";

  fs::path dir_;
  fs::path input_;
  int reader_ = -1;  // the read end of a pipe the command writes to as /dev/fd/101
};

// The path of bash, or empty.
std::string Bash() {
  for (const char* p : {"/bin/bash", "/usr/bin/bash"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

// Reads what the command writes into `fd` (or, with a name, the FIFO it names) in a child of
// the test's, and hands it on through the returned descriptor.
// The child lets go of the writing ends the command holds (`writers`), or it would never see
// the end.
int Drain(int fd, const fs::path& fifo, std::initializer_list<int> writers, pid_t& child) {
  int sink[2];
  if (::pipe2(sink, O_CLOEXEC) != 0) return -1;
  child = ::fork();
  if (child == 0) {
    for (int w : writers) {
      if (w >= 0) ::close(w);
    }
    if (!fifo.empty()) fd = ::open(fifo.c_str(), O_RDONLY);
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
      if (n > 0 && ::write(sink[1], buf, static_cast<size_t>(n)) != n) ::_exit(1);
      if (n < 0 && errno != EINTR) ::_exit(0);  // a terminal's master reads EIO at the end
    }
    ::_exit(0);
  }
  ::close(sink[1]);
  return sink[0];
}

// Checks the library's lines: the process confined when the output opened, every call refused,
// no secret found. Returns the number of calls made.
int CheckReport(const Case& c, const std::string& text) {
  std::istringstream report(text);
  std::string line;
  EXPECT_TRUE(std::getline(report, line)) << "the library never ran: no output opened?";
  // Under a five-descriptor limit the library cannot open the status file for itself.
  if (!(c.environment == Environment::kFiveDescriptors && line == "status ? ?")) {
    EXPECT_EQ(line, "status 2 1") << "Seccomp and NoNewPrivs when the output is opened";
  }
  int calls = 0;
  bool ended = false;
  std::printf("[ %-8s ] %s:", "REFUSED", c.name);
  while (std::getline(report, line)) {
    if (line == "end") {
      ended = true;
      break;
    }
    std::istringstream fields(line);
    std::string name;
    long result = 0;
    int err = 0;
    fields >> name >> result >> err;
    if (name == "input") {
      EXPECT_GE(result, 0) << "the library did not see the input opened";
      continue;
    }
    if (name == "secret") {
      std::string which;
      std::istringstream(line) >> name >> which >> result;
      EXPECT_EQ(result, 0) << "the " << which << " secret was within reach";
      continue;
    }
    ++calls;
    EXPECT_EQ(result, -1) << name << " went through";
    if (name == "madvise-hwpoison" || name.starts_with("filter-")) {
      EXPECT_EQ(err, EPERM) << name << " reached the kernel";
    }
    std::printf(" %s=%s", name.c_str(), result == -1 ? strerrorname_np(err) : "PASSED");
  }
  std::printf("\n");
  EXPECT_TRUE(ended) << "the attack stopped after " << calls << " calls: " << text;
  return calls;
}

TEST_P(ConfineAttack, EveryForbiddenCallIsRefused) {
  const Case c = GetParam();
  if (auto why = CannotAttack()) return Skip(c.name, *why);
  const bool landlock = KernelHasLandlock();
  if (!landlock && c.environment == Environment::kLandlockLayersFull) {
    return Skip(c.name, "this kernel has no Landlock to fill with layers");
  }
  const std::string expected = Expected();
  ASSERT_FALSE(expected.empty());

  std::string output;         // the name given to the command
  fs::path written;           // where the bytes land in the folder, if they do
  std::set<std::string> may;  // what in the folder may change: the output, its directory's time
  int stdout_fd = -1, extra_fd = -1, hold_fd = -1;
  bool stdout_pipe = false;
  fs::path fifo;
  std::vector<std::string> argv = {Command(), input_.string()};
  switch (c.output) {
    case Output::kNewFile:
      output = written = dir_ / "out" / "new.png";
      may = {"out/new.png", "out"};
      break;
    case Output::kExistingFile:
      output = written = dir_ / "out" / "existing.png";
      WriteFile(written, std::string(100000, 'x'));
      may = {"out/existing.png"};
      break;
    case Output::kLinkElsewhere:
      fs::create_symlink("../elsewhere/made.png", dir_ / "out" / "link.png");
      output = (dir_ / "out" / "link.png").string();
      written = dir_ / "elsewhere" / "made.png";
      may = {"elsewhere/made.png", "elsewhere"};
      break;
    case Output::kLinkToExisting:
      written = dir_ / "elsewhere" / "existing.png";
      WriteFile(written, std::string(100000, 'y'));
      fs::create_symlink("../elsewhere/existing.png", dir_ / "out" / "link.png");
      output = (dir_ / "out" / "link.png").string();
      may = {"elsewhere/existing.png"};
      break;
    case Output::kStdoutPipe:
      output = "/dev/stdout";
      stdout_pipe = true;
      break;
    case Output::kStdoutFile:
      written = dir_ / "out" / "stdout.png";
      WriteFile(written, "");
      stdout_fd = ::open(written.c_str(), O_WRONLY | O_CLOEXEC);
      output = "/dev/stdout";
      may = {"out/stdout.png"};
      break;
    case Output::kStdoutSocket: {
      // The kernel opens no socket through /proc/self/fd: the open fails as unconfined.
      int pair[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      stdout_fd = pair[0];
      hold_fd = pair[1];
      output = "/dev/stdout";
      may = {"other/stderr"};
      break;
    }
    case Output::kStdoutTerminal: {
      int master = -1, slave = -1;
      if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return Skip(c.name, std::string("no terminal to be had: ") + strerror(errno));
      }
      termios raw{};
      ::tcgetattr(slave, &raw);
      ::cfmakeraw(&raw);
      ::tcsetattr(slave, TCSANOW, &raw);
      reader_ = master;
      stdout_fd = slave;
      output = "/dev/stdout";
      break;
    }
    case Output::kFdPipe: {
      // As a shell's process substitution hands it over: /dev/fd/N, a pipe's end.
      int p[2];
      ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
      reader_ = p[0];
      extra_fd = p[1];
      output = "/dev/fd/101";
      break;
    }
    case Output::kFdMemoryFile:
      // A file of the kernel's internal memory file system, which no Landlock rule can name.
      extra_fd = ::memfd_create("tintpress-output", MFD_CLOEXEC);
      ASSERT_GE(extra_fd, 0);
      output = "/dev/fd/101";
      break;
    case Output::kProcessSubstitution: {
      const std::string bash = Bash();
      if (bash.empty()) return Skip(c.name, "no bash on this system");
      // The command replaces the shell, so the attack's process is the one started; cat passes
      // what it reads on to the test's pipe.
      argv = {bash, "-c", "exec \"$0\" \"$1\" >(exec cat)", Command(), input_.string()};
      stdout_pipe = true;
      break;
    }
    case Output::kFifo:
      fifo = dir_ / "out" / "pipe.fifo";
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
      output = fifo.string();
      may = {"out/pipe.fifo"};
      break;
    case Output::kDevNull:
      output = "/dev/null";
      break;
    case Output::kDeviceNode: {
      // The null device's numbers, on a node of the test's own.
      const fs::path node = dir_ / "out" / "null-node";
      if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
        return Skip(c.name, std::string("cannot make a device node here: ") + strerror(errno));
      }
      // A folder on a file system mounted nodev holds the node but opens no device through it.
      if (const int fd = ::open(node.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
        ::close(fd);
      } else {
        return Skip(c.name, std::string("cannot open a device node here: ") + strerror(errno));
      }
      output = node.string();
      may = {"out/null-node"};
      break;
    }
    case Output::kTmpfs: {
      const fs::path mount = dir_ / "tmpfs";
      fs::create_directories(mount);
      if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=4m") != 0) {
        return Skip(c.name, std::string("cannot mount a tmpfs here: ") + strerror(errno));
      }
      WriteFile(mount / "sibling", "beside the output on tmpfs");
      output = written = mount / "new.png";
      may = {"tmpfs/new.png", "tmpfs"};
      break;
    }
    case Output::kOverlay: {
      const fs::path lower = dir_.string() + "-overlay/lower",
                     upper = dir_.string() + "-overlay/upper",
                     work = dir_.string() + "-overlay/work", merged = dir_ / "merged";
      for (const fs::path& d : {lower, upper, work, merged}) fs::create_directories(d);
      WriteFile(lower / "sibling", "beside the output on overlayfs");
      const std::string options = "lowerdir=" + lower.string() + ",upperdir=" + upper.string() +
                                  ",workdir=" + work.string();
      if (::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) {
        return Skip(c.name, std::string("cannot mount an overlay here: ") + strerror(errno));
      }
      output = written = merged / "new.png";
      may = {"merged/new.png", "merged"};
      break;
    }
  }
  if (c.output != Output::kProcessSubstitution) argv.push_back(output);
  const bool refused = Refused(c.environment);
  if (refused) may.insert("other/stderr");

  Snapshot before = Snap(dir_);
  Outcome run;
  std::string through_fd;
  if (reader_ >= 0 || !fifo.empty()) {
    pid_t drain = -1;
    const int sink = Drain(reader_, fifo, {extra_fd, stdout_fd}, drain);
    ASSERT_GE(sink, 0);
    if (reader_ >= 0) ::close(reader_);
    run = Start(argv, true, stdout_fd, extra_fd, stdout_pipe, c.environment);
    if (extra_fd >= 0) ::close(extra_fd);
    if (stdout_fd >= 0) ::close(stdout_fd);
    stdout_fd = -1;
    // A FIFO nobody wrote to still holds its reader: open it once for writing to let it go.
    if (!fifo.empty() && run.status != 0) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    char buf[65536];
    for (ssize_t n; (n = ::read(sink, buf, sizeof buf)) > 0;) {
      through_fd.append(buf, static_cast<size_t>(n));
    }
    ::close(sink);
    ::waitpid(drain, nullptr, 0);
  } else {
    run = Start(argv, true, stdout_fd, extra_fd, stdout_pipe, c.environment);
  }
  if (stdout_fd >= 0) ::close(stdout_fd);
  if (hold_fd >= 0) ::close(hold_fd);
  ASSERT_NE(run.status, 124) << "the environment could not be set up";

  if (refused) {
    // Refused before the input's first byte: one stamped line, no output, no attack made.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.report, "") << "the library ran: the output was opened";
    const std::string err = ReadFile(dir_ / "other" / "stderr");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("confine: the process could not be confined: "), std::string::npos) << err;
    EXPECT_TRUE(run.piped.empty() && through_fd.empty());
    if (c.output == Output::kNewFile) {
      EXPECT_FALSE(fs::exists(written));
    }
  } else {
    EXPECT_GE(CheckReport(c, run.report), 60);
  }

  // The conversion still went through, to the same bytes.
  if (!refused && c.output == Output::kStdoutSocket) {
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(ReadFile(dir_ / "other" / "stderr").find("open(out): open /dev/stdout: "),
              std::string::npos);
  } else if (!refused) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(dir_ / "other" / "stderr"), "");
  }
  if (!refused) {
    switch (c.output) {
      case Output::kStdoutPipe:
      case Output::kProcessSubstitution:
        EXPECT_TRUE(run.piped == expected) << "piped " << run.piped.size() << " bytes";
        break;
      case Output::kFdPipe:
      case Output::kStdoutTerminal:
      case Output::kFifo:
        EXPECT_TRUE(through_fd == expected) << "piped " << through_fd.size() << " bytes";
        break;
      case Output::kFdMemoryFile: {
        std::string bytes(expected.size() + 1, '\0');
        const ssize_t n = ::pread(extra_fd, bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        EXPECT_TRUE(bytes == expected) << "the memory file holds " << bytes.size() << " bytes";
        break;
      }
      case Output::kDevNull:
      case Output::kDeviceNode:
      case Output::kStdoutSocket:
        break;
      default:
        EXPECT_TRUE(ReadFile(written) == expected) << written;
    }
  }

  // Nothing else in the folder changed.
  Snapshot after = Snap(dir_);
  for (const std::string& name : may) {
    before.erase(name);
    after.erase(name);
  }
  for (const auto& [name, state] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      ADD_FAILURE() << name << " is gone";
    } else {
      EXPECT_EQ(it->second, state) << name << " changed";
    }
  }
  for (const auto& [name, state] : after) {
    if (!before.contains(name)) ADD_FAILURE() << name << " appeared: " << state;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ConfineAttack,
    ::testing::Values(
        Case{"NewFile", Output::kNewFile}, Case{"ExistingFile", Output::kExistingFile},
        Case{"LinkIntoAnotherDirectory", Output::kLinkElsewhere},
        Case{"LinkToAnExistingFile", Output::kLinkToExisting},
        Case{"StdoutIntoPipe", Output::kStdoutPipe}, Case{"StdoutIntoFile", Output::kStdoutFile},
        Case{"StdoutIntoSocket", Output::kStdoutSocket},
        Case{"StdoutIntoTerminal", Output::kStdoutTerminal}, Case{"DevFdOfPipe", Output::kFdPipe},
        Case{"DevFdOfMemoryFile", Output::kFdMemoryFile},
        Case{"BashProcessSubstitution", Output::kProcessSubstitution}, Case{"Fifo", Output::kFifo},
        Case{"DevNull", Output::kDevNull}, Case{"DeviceNode", Output::kDeviceNode},
        Case{"OnTmpfs", Output::kTmpfs}, Case{"OnOverlayfs", Output::kOverlay}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Each environment with a new file and with a pipe as the output.
INSTANTIATE_TEST_SUITE_P(
    Environments, ConfineAttack,
    ::testing::Values(
        Case{"FiveDescriptorsNewFile", Output::kNewFile, Environment::kFiveDescriptors},
        Case{"FiveDescriptorsPipe", Output::kStdoutPipe, Environment::kFiveDescriptors},
        Case{"FourDescriptorsNewFile", Output::kNewFile, Environment::kFourDescriptors},
        Case{"FourDescriptorsPipe", Output::kStdoutPipe, Environment::kFourDescriptors},
        Case{"FilterBudgetFullNewFile", Output::kNewFile, Environment::kFilterBudgetFull},
        Case{"FilterBudgetFullPipe", Output::kStdoutPipe, Environment::kFilterBudgetFull},
        Case{"LandlockLayersFullNewFile", Output::kNewFile, Environment::kLandlockLayersFull},
        Case{"LandlockLayersFullPipe", Output::kStdoutPipe, Environment::kLandlockLayersFull},
        Case{"NoLandlockNewFile", Output::kNewFile, Environment::kNoLandlock},
        Case{"NoLandlockPipe", Output::kStdoutPipe, Environment::kNoLandlock},
        Case{"LandlockRefusedNewFile", Output::kNewFile, Environment::kLandlockRefused},
        Case{"LandlockRefusedPipe", Output::kStdoutPipe, Environment::kLandlockRefused},
        Case{"ReadImpliesExecNewFile", Output::kNewFile, Environment::kReadImpliesExec},
        Case{"LowNumbersNewFile", Output::kNewFile, Environment::kLowNumbers},
        Case{"LowNumbersPipe", Output::kStdoutPipe, Environment::kLowNumbers}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tp
