// The confinement entered in a child process, which then tries what a compromised reader would:
// each act must be refused (a failed call, never a signal), while the output can still be
// created and written and the local time still has its zone.
#include "tintpress/confine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "emulator.h"
#include "tintpress/logger.h"

namespace tp {
namespace {

namespace fs = std::filesystem;

// What the child saw; each act is true when it went through.
struct Report {
  Confinement in_force;
  bool socket = false;
  bool read_other = false;
  bool write_elsewhere = false;
  bool executable_memory = false;
  bool create_output = false;
  long gmt_offset = 0;
  bool start_program = true;  // stays true unless the child comes back from exec
};

bool Opens(const fs::path& p, int flags) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// Confines a child to writing `output` and has it try everything; `dir/other/secret` exists, and
// the output lies in a directory beside `other` (a rule on a directory holds beneath it).
Report TryInChild(const fs::path& dir, const fs::path& output) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // A zone 14 hours east of UTC, loaded from its file only if Confine loads it first.
    ::setenv("TZ", "Etc/GMT-14", 1);
    Report r;
    r.in_force = Confine(output.string());
    r.socket = ::socket(AF_INET, SOCK_STREAM, 0) >= 0;
    r.read_other = Opens(dir / "other" / "secret", O_RDONLY);
    r.write_elsewhere = Opens(dir / "other" / "new", O_RDWR | O_CREAT | O_TRUNC);
    void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    r.executable_memory = p != MAP_FAILED;
    int out = ::open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    r.create_output = out >= 0 && ::write(out, "png", 3) == 3;
    r.gmt_offset = LocalNow().tm_gmtoff;
    if (::write(fds[1], &r, sizeof r) != sizeof r) ::_exit(1);
    char* argv[] = {const_cast<char*>("true"), nullptr};
    ::execv("/bin/true", argv);
    const bool start_program = false;
    ::_exit(::write(fds[1], &start_program, 1) == 1 ? 0 : 1);
  }
  ::close(fds[1]);
  Report r;
  bool started = true;
  EXPECT_EQ(::read(fds[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
  if (::read(fds[0], &started, 1) != 1) started = true;
  ::close(fds[0]);
  r.start_program = started;
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  EXPECT_TRUE(WIFEXITED(ws)) << "the child ended by signal " << WTERMSIG(ws);
  return r;
}

// What the kernel offers natively: a seccomp line in the process status, a Landlock ABI.
bool KernelHasSeccomp() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Seccomp:")) return true;
  }
  return false;
}
bool KernelHasLandlock() {
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) > 0;
}

void Skip(const char* what, const char* why) { std::printf("[ SKIPPED  ] %s: %s\n", what, why); }

TEST(Confine, RefusesWhatAConversionNeverDoes) {
  if (!ConfinementFits()) {
    Skip("confinement", "the sanitizers' runtime or valgrind needs calls of its own here");
    return;
  }
  const fs::path dir =
      fs::temp_directory_path() / ("tintpress-confine-" + std::to_string(::getpid()));
  fs::create_directories(dir / "other");
  fs::create_directories(dir / "out");
  std::ofstream(dir / "other" / "secret") << "not for the reader";
  const Report r = TryInChild(dir, dir / "out" / "out.png");

  // The output is created and written, the local time keeps its zone, whatever took hold.
  EXPECT_TRUE(r.create_output);
  EXPECT_EQ(std::ifstream(dir / "out" / "out.png").get(), 'p');
  if (fs::exists("/usr/share/zoneinfo/Etc/GMT-14")) {
    EXPECT_EQ(r.gmt_offset, 14 * 3600);
  } else {
    Skip("local time when confined", "no zone file Etc/GMT-14 (tzdata)");
  }

  // Natively, what the kernel offers takes hold.
  if (!test::Emulator()) {
    EXPECT_EQ(r.in_force.system_calls, KernelHasSeccomp());
    EXPECT_EQ(r.in_force.file_system, KernelHasLandlock());
  }
  const char* no_seccomp = test::Emulator() ? "the emulator passes no seccomp filter on"
                                            : "this kernel or build has no seccomp filter";
  const char* no_landlock = test::Emulator() ? "the emulator passes no Landlock rules on"
                                             : "this kernel or build has no Landlock";
  if (!r.in_force.system_calls && !r.in_force.file_system) {
    Skip("refused acts", no_seccomp);
    Skip("refused files", no_landlock);
  } else {
    // Refused by either layer.
    EXPECT_FALSE(r.start_program);
    EXPECT_FALSE(r.read_other);
  }
  if (r.in_force.system_calls) {
    EXPECT_FALSE(r.socket);
    EXPECT_FALSE(r.executable_memory);
  } else if (r.in_force.file_system) {
    Skip("socket and executable memory", no_seccomp);
  }
  if (r.in_force.file_system) {
    EXPECT_FALSE(r.write_elsewhere);
    EXPECT_FALSE(fs::exists(dir / "other" / "new"));
  } else if (r.in_force.system_calls) {
    Skip("writing in another directory", no_landlock);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tp
