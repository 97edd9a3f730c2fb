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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "tintpress/confine_linux.h"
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

// The output's name as a confined process must pass it.
const char* OutputName(const fs::path& output) {
  const char* confined = ConfinedOutputName();
  return confined ? confined : output.c_str();
}

// Memory the child shares with the test, mapped before the fork: the confinement closes every
// descriptor the child inherited, pipes included.
template <typename T>
T* SharedWithChild() {
  void* p = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : new (p) T{};
}
template <typename T>
void Unshare(T* p) {
  ::munmap(p, sizeof(T));
}

// Waits for the child; it must end by itself, not by a signal.
void Reap(pid_t pid) {
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  EXPECT_TRUE(WIFEXITED(ws)) << "the child ended by signal " << WTERMSIG(ws);
}

// Confines a child to writing `output` and has it try everything; `dir/other/secret` exists, and
// the output lies in a directory beside `other` (a rule on a directory holds beneath it).
Report TryInChild(const fs::path& dir, const fs::path& output) {
  struct Shared {
    Report r;
    std::atomic<bool> written{false};
  };
  Shared* shared = SharedWithChild<Shared>();
  if (!shared) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    // A zone 14 hours east of UTC, loaded from its file only if Confine loads it first.
    ::setenv("TZ", "Etc/GMT-14", 1);
    Report& r = shared->r;
    auto in_force = Confine(output.string());
    if (in_force) r.in_force = *in_force;
    r.socket = ::socket(AF_INET, SOCK_STREAM, 0) >= 0;
    r.read_other = Opens(dir / "other" / "secret", O_RDONLY);
    r.write_elsewhere = Opens(dir / "other" / "new", O_RDWR | O_CREAT | O_TRUNC);
    void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    r.executable_memory = p != MAP_FAILED;
    int out = ::open(OutputName(output), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    r.create_output = out >= 0 && ::write(out, "png", 3) == 3;
    r.gmt_offset = LocalNow().tm_gmtoff;
    shared->written = true;
    char* argv[] = {const_cast<char*>("true"), nullptr};
    ::execv("/bin/true", argv);
    r.start_program = false;
    ::_exit(0);
  }
  Reap(pid);
  Report r = shared->r;
  EXPECT_TRUE(shared->written);
  Unshare(shared);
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

// Runs `body` in a child and returns what it gave (a long), or `failed` if it gave nothing.
template <typename Body>
long InChild(Body body, long failed = LONG_MIN) {
  long* value = SharedWithChild<long>();
  if (!value) return failed;
  *value = failed;
  const pid_t pid = ::fork();
  if (pid == 0) {
    *value = body();
    ::_exit(0);
  }
  Reap(pid);
  const long result = *value;
  Unshare(value);
  return result;
}

// What a run inherits in one case of the test below: a file neither name refers to at each of
// `others`, a pipe named /dev/fd/N at `output`, the input file named by its path at `input`.
struct Inherited {
  const char* name;
  std::vector<int> others;
  int output;
  int input;
  bool grown = false;  // the table grown past its first size, and every descriptor low
  rlim_t limit = 0;    // a lower soft limit on descriptors, 0 to leave it
};

// In a child: the descriptors of `c` made, CloseInheritedDescriptors run; bit i set where the
// i-th of the others, then the output, then the input is still open (-1: could not be made).
long OpenAfterClosing(const Inherited& c, const fs::path& other, const fs::path& input) {
  ::syscall(SYS_close_range, 3, ~0U, 0);
  // The descriptor table stays the size the test's was; one forked now is sized for what is
  // open, as a command started afresh gets it.
  if (const pid_t fresh = ::fork(); fresh > 0) {
    ::waitpid(fresh, nullptr, 0);
    ::_exit(0);
  }
  int pipe_ends[2];
  const int file = ::open(other.c_str(), O_RDONLY);
  const int in = ::open(input.c_str(), O_RDONLY);
  if (file < 0 || in < 0 || ::pipe(pipe_ends) != 0) return -1;
  std::vector<int> all = c.others;
  all.push_back(c.output);
  all.push_back(c.input);
  for (int fd : c.others) ::dup2(file, fd);
  ::dup2(pipe_ends[1], c.output);
  ::dup2(in, c.input);
  if (c.grown) ::close(::dup2(file, 200));
  for (int fd : {file, in, pipe_ends[0], pipe_ends[1]}) {
    if (std::find(all.begin(), all.end(), fd) == all.end()) ::close(fd);
  }
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = c.limit;
  if (c.limit != 0 && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  const std::string output = "/dev/fd/" + std::to_string(c.output);
  if (!linux_confine::CloseInheritedDescriptors(input.string(), output)) return -1;
  long bits = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (::fcntl(all[i], F_GETFD) >= 0) bits |= 1L << i;
  }
  return bits;
}

// The descriptors a run inherits: every one closed but what the input's and the output's names
// refer to (the same file), whichever way the process finds them: one poll where all lie low, the
// list in /proc where the table reaches higher or the descriptor limit is under the poll's
// length.
TEST(Confine, ClosesEveryInheritedDescriptorButWhatTheNamesReferTo) {
  const Inherited cases[] = {
      {"every descriptor below 64", {5, 20, 63}, 9, 12},
      {"the table grown, every descriptor below 64", {5, 20}, 9, 12, true},
      {"a descriptor past 64", {5, 100}, 9, 70},
      {"descriptors at 64 and past it", {5, 64, 100}, 9, 12},
      {"the output at 64", {5, 65}, 64, 12},
      {"a limit under the poll's length, descriptors above it", {5, 30}, 40, 6, false, 8},
  };
  const fs::path dir = fs::temp_directory_path() / ("tintpress-fds-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path other = dir / "other", input = dir / "input.png";
  std::ofstream(other) << "not for the reader";
  std::ofstream(input) << "the input";
  for (const Inherited& c : cases) {
    SCOPED_TRACE(c.name);
    const long open = InChild([&] { return OpenAfterClosing(c, other, input); });
    const size_t n = c.others.size();
    EXPECT_EQ(open, (1L << n) | (1L << (n + 1)));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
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
    if (!Confine(link.string())) return -1;
    const int fd = ::open(OutputName(link), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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
  // The child's pipes would be closed with its other inherited descriptors: it signals through
  // shared memory, and waits by reading the clock.
  struct Shared {
    std::atomic<int> ready{0}, go{0};
    long offset = LONG_MIN;
  };
  Shared* shared = SharedWithChild<Shared>();
  ASSERT_NE(shared, nullptr);
  constexpr long kNoNamespace = LONG_MIN + 1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    long offset = kNoNamespace;
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount((dir / "etc").c_str(), "/etc", nullptr, MS_BIND, nullptr) == 0) {
      ::unsetenv("TZ");
      if (ConfinementFits()) {
        if (!Confine((dir / "out" / "out.png").string())) ::_exit(1);
      } else {
        LoadLocalZone();
      }
      // The file is replaced now, while the child waits (at most a minute).
      shared->ready = 1;
      const time_t until = std::time(nullptr) + 60;
      while (shared->go == 0 && std::time(nullptr) < until) {
      }
      offset = shared->go != 0 ? LocalNow().tm_gmtoff : LONG_MIN;
    }
    shared->offset = offset;
    shared->ready = 1;
    ::_exit(0);
  }
  for (const time_t until = std::time(nullptr) + 60; shared->ready == 0;) {
    if (std::time(nullptr) > until) break;
    ::usleep(1000);
  }
  // A new file renamed over the old one, as a package upgrade or timedatectl does it.
  fs::copy_file(zones / "GMT+5", dir / "etc" / "localtime.new");
  fs::rename(dir / "etc" / "localtime.new", dir / "etc" / "localtime");
  shared->go = 1;
  Reap(pid);
  const long offset = shared->offset;
  Unshare(shared);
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
