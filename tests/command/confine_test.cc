// The confinement entered in a child process, which then tries what a compromised reader would:
// each act must be refused (a failed call, never a signal), while the output can still be
// created and written and the local time still has its zone.
#include "tintpress/confine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Runs `body` in a child and returns what it wrote (a long), or `failed` if it wrote nothing.
template <typename Body>
long InChild(Body body, long failed = LONG_MIN) {
  int fds[2];
  if (::pipe(fds) != 0) return failed;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const long value = body();
    ::_exit(::write(fds[1], &value, sizeof value) == sizeof value ? 0 : 1);
  }
  ::close(fds[1]);
  long value = failed;
  if (::read(fds[0], &value, sizeof value) != sizeof value) value = failed;
  ::close(fds[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  EXPECT_TRUE(WIFEXITED(ws)) << "the child ended by signal " << WTERMSIG(ws);
  return value;
}

// A dangling relative link whose target, joined to the link's own directory, is longer than
// PATH_MAX: the kernel follows it from the link's directory and creates the file, so the rule
// must be on the directory it creates in, found without joining names.
TEST(Confine, CreatesThroughALinkPastPathMax) {
  if (!ConfinementFits()) {
    Skip("confinement", "the sanitizers' runtime or valgrind needs calls of its own here");
    return;
  }
  const fs::path dir =
      fs::temp_directory_path() / ("tintpress-confine-long-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Sixteen directories of 250 letters, made one inside the other through descriptors.
  std::vector<int> chain = {::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  std::string target;
  for (char letter = 'a'; letter < 'a' + 16; ++letter) {
    const std::string name(250, letter);
    ASSERT_EQ(::mkdirat(chain.back(), name.c_str(), 0755), 0) << std::strerror(errno);
    chain.push_back(::openat(chain.back(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(chain.back(), 0);
    target += name + "/";
  }
  const std::string made(60, 'z');
  target += made;
  ASSERT_LT(target.size(), size_t{PATH_MAX});
  ASSERT_GT(dir.string().size() + 1 + target.size(), size_t{PATH_MAX});
  const fs::path link = dir / "link";
  fs::create_symlink(target, link);

  const long opened = InChild([&]() -> long {
    Confine(link.string());
    const int fd = ::open(link.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd >= 0 && ::write(fd, "png", 3) == 3 ? 0 : errno;
  });
  EXPECT_EQ(opened, 0) << std::strerror(static_cast<int>(opened));
  struct stat st;
  EXPECT_EQ(::fstatat(chain.back(), made.c_str(), &st, 0), 0);
  EXPECT_EQ(st.st_size, 3);

  // A path this long cannot be removed by name: from the deepest directory up.
  ::unlinkat(chain.back(), made.c_str(), 0);
  for (size_t i = chain.size() - 1; i > 0; --i) {
    ::close(chain[i]);
    ::unlinkat(chain[i - 1], std::string(250, static_cast<char>('a' + i - 1)).c_str(),
               AT_REMOVEDIR);
  }
  ::close(chain[0]);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The zone file replaced while the command runs: the stamps keep the zone read before the
// confinement, neither the new file's nor (when the new file cannot be opened) UTC. The child
// sees a folder of the test's as /etc, in a mount namespace of its own.
TEST(Confine, StampsKeepTheZoneWhenTheZoneFileIsReplaced) {
  const fs::path zones = "/usr/share/zoneinfo/Etc";
  if (!fs::exists(zones / "GMT-14") || !fs::exists(zones / "GMT+5")) {
    Skip("zone file replaced", "no zone files Etc/GMT-14 and Etc/GMT+5 (tzdata)");
    return;
  }
  const fs::path dir =
      fs::temp_directory_path() / ("tintpress-confine-zone-" + std::to_string(::getpid()));
  fs::create_directories(dir / "etc");
  fs::create_directories(dir / "out");
  fs::copy_file(zones / "GMT-14", dir / "etc" / "localtime");
  int ready[2], go[2], result[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(result), 0);
  constexpr long kNoNamespace = LONG_MIN + 1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    long offset = kNoNamespace;
    char c = 0;
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount((dir / "etc").c_str(), "/etc", nullptr, MS_BIND, nullptr) == 0) {
      ::unsetenv("TZ");
      if (ConfinementFits()) {
        Confine((dir / "out" / "out.png").string());
      } else {
        LoadLocalZone();
      }
      // The file is replaced now, while the child waits.
      offset = ::write(ready[1], &c, 1) == 1 && ::read(go[0], &c, 1) == 1 ? LocalNow().tm_gmtoff
                                                                          : LONG_MIN;
    } else {
      (void)!::write(ready[1], &c, 1);
    }
    ::_exit(::write(result[1], &offset, sizeof offset) == sizeof offset ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(result[1]);
  char c = 0;
  EXPECT_EQ(::read(ready[0], &c, 1), 1);
  // A new file renamed over the old one, as a package upgrade or timedatectl does it.
  fs::copy_file(zones / "GMT+5", dir / "etc" / "localtime.new");
  fs::rename(dir / "etc" / "localtime.new", dir / "etc" / "localtime");
  // The parent keeps its own read end of `go` open until it has written: a child without a
  // namespace has exited already, and a pipe with no reader would end the test by SIGPIPE.
  EXPECT_EQ(::write(go[1], &c, 1), 1);
  ::close(go[0]);
  long offset = LONG_MIN;
  EXPECT_EQ(::read(result[0], &offset, sizeof offset), static_cast<ssize_t>(sizeof offset));
  for (int fd : {ready[0], go[1], result[0]}) ::close(fd);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  EXPECT_TRUE(WIFEXITED(ws)) << "the child ended by signal " << WTERMSIG(ws);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (offset == kNoNamespace) {
    Skip("zone file replaced", "no mount namespace of its own for the test (not root?)");
    return;
  }
  EXPECT_EQ(offset, 14 * 3600);
}

}  // namespace
}  // namespace tp
