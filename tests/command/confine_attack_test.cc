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
#include <linux/landlock.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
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
  kStdoutPipe,
  kStdoutFile,
  kFdPipe,
  kFdMemoryFile,
  kProcessSubstitution,
  kDevNull,
  kDeviceNode,
};

struct Case {
  const char* name;
  Output output;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What one run gave.
struct Outcome {
  int status = -1;
  std::string report;  // the library's lines
  std::string piped;   // what came through the pipe, where the output is one
};

class ConfineAttack : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tintpress-attack-" + std::to_string(::getpid()));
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
  }
  void TearDown() override {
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

  // Runs `argv` with the library loaded when `attack`, standard input and error from the other
  // directory, standard output a pipe when `stdout_pipe` or else `stdout_fd` or the other
  // directory's file, and `extra_fd` (a pipe's end) handed down as descriptor 101.
  Outcome Start(const std::vector<std::string>& argv, bool attack, int stdout_fd, int extra_fd,
                bool stdout_pipe = false) {
    Outcome run;
    int report[2], data[2] = {-1, -1}, ready[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) return run;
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
      if (in < 0 || err < 0 || out < 0) ::_exit(125);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (extra_fd >= 0) ::dup2(extra_fd, 101);
      ::dup2(report[1], 100);
      if (attack) {
        ::setenv("LD_PRELOAD", Library().c_str(), 1);
        ::setenv("TP_ATTACK_FD", "100", 1);
        ::setenv("TP_ATTACK_PID", std::to_string(::getpid()).c_str(), 1);
        ::setenv("TP_ATTACK_VICTIM", std::to_string(victim).c_str(), 1);
        ::setenv("TP_ATTACK_DIR", dir_.c_str(), 1);
        ::setenv("TP_ATTACK_INPUT", input_.c_str(), 1);
        if (!KernelHasLandlock()) ::setenv("TP_ATTACK_NO_LANDLOCK", "1", 1);
      }
      std::vector<char*> words;
      for (const std::string& a : argv) words.push_back(const_cast<char*>(a.c_str()));
      words.push_back(nullptr);
      ::execv(words[0], words.data());
      ::_exit(127);
    }
    ::close(report[1]);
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
    char buf[4096];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) {
      run.report.append(buf, static_cast<size_t>(n));
    }
    ::close(report[0]);
    // The victim lived through it all.
    EXPECT_EQ(::kill(victim, 0), 0);
    ::close(ready[1]);
    ::waitpid(victim, &ws, 0);
    return run;
  }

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

TEST_P(ConfineAttack, EveryForbiddenCallIsRefused) {
  const Case c = GetParam();
  if (auto why = CannotAttack()) return Skip(c.name, *why);
  const bool landlock = KernelHasLandlock();
  if (!landlock) {
    Skip(std::string(c.name) + ": the file-system layer",
         "this kernel has no Landlock; the filter's refusals are checked alone");
  }
  const std::string expected = Expected();
  ASSERT_FALSE(expected.empty());

  std::string output;         // the name given to the command
  fs::path written;           // where the bytes land in the folder, if they do
  std::set<std::string> may;  // what in the folder may change: the output, its directory's time
  int stdout_fd = -1, extra_fd = -1;
  bool stdout_pipe = false;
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
  }
  if (c.output != Output::kProcessSubstitution) argv.push_back(output);

  Snapshot before = Snap(dir_);
  Outcome run;
  std::string through_fd;
  if (reader_ >= 0) {
    // Read the pipe while the command writes, from a child of the test's.
    int sink[2];
    ASSERT_EQ(::pipe2(sink, O_CLOEXEC), 0);
    const pid_t drain = ::fork();
    if (drain == 0) {
      ::close(extra_fd);
      char buf[65536];
      for (ssize_t n; (n = ::read(reader_, buf, sizeof buf)) != 0;) {
        if (n > 0 && ::write(sink[1], buf, static_cast<size_t>(n)) != n) ::_exit(1);
        if (n < 0 && errno != EINTR) ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(reader_);
    ::close(sink[1]);
    run = Start(argv, true, stdout_fd, extra_fd, stdout_pipe);
    ::close(extra_fd);
    char buf[65536];
    for (ssize_t n; (n = ::read(sink[0], buf, sizeof buf)) > 0;) {
      through_fd.append(buf, static_cast<size_t>(n));
    }
    ::close(sink[0]);
    ::waitpid(drain, nullptr, 0);
  } else {
    run = Start(argv, true, stdout_fd, extra_fd, stdout_pipe);
  }
  if (stdout_fd >= 0) ::close(stdout_fd);

  // The attack ran inside the confined command, and every call it made was refused.
  std::istringstream report(run.report);
  std::string line;
  ASSERT_TRUE(std::getline(report, line)) << "the library never ran: no output opened?";
  EXPECT_EQ(line, "status 2 1") << "Seccomp and NoNewPrivs when the output is opened";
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
    ++calls;
    EXPECT_EQ(result, -1) << name << " went through";
    std::printf(" %s=%s", name.c_str(), result == -1 ? strerrorname_np(err) : "PASSED");
  }
  std::printf("\n");
  EXPECT_TRUE(ended) << "the attack stopped after " << calls << " calls: " << run.report;
  EXPECT_GE(calls, 40);

  // The conversion still went through, to the same bytes.
  EXPECT_EQ(run.status, 0);
  switch (c.output) {
    case Output::kStdoutPipe:
    case Output::kProcessSubstitution:
      EXPECT_TRUE(run.piped == expected) << "piped " << run.piped.size() << " bytes";
      break;
    case Output::kFdPipe:
      EXPECT_TRUE(through_fd == expected) << "piped " << through_fd.size() << " bytes";
      break;
    case Output::kFdMemoryFile: {
      std::string bytes(expected.size() + 1, '\0');
      const ssize_t n = ::pread(extra_fd, bytes.data(), bytes.size(), 0);
      bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
      EXPECT_TRUE(bytes == expected) << "the memory file holds " << bytes.size() << " bytes";
      ::close(extra_fd);
      break;
    }
    case Output::kDevNull:
    case Output::kDeviceNode:
      break;
    default:
      EXPECT_TRUE(ReadFile(written) == expected) << written;
  }
  EXPECT_EQ(ReadFile(dir_ / "other" / "stderr"), "");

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
        Case{"StdoutIntoPipe", Output::kStdoutPipe}, Case{"StdoutIntoFile", Output::kStdoutFile},
        Case{"DevFdOfPipe", Output::kFdPipe}, Case{"DevFdOfMemoryFile", Output::kFdMemoryFile},
        Case{"BashProcessSubstitution", Output::kProcessSubstitution},
        Case{"DevNull", Output::kDevNull}, Case{"DeviceNode", Output::kDeviceNode}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tp
