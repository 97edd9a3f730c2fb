// The memory the process may use: the control group's headroom, the resource limits and the
// machine's memory, from made-up system figures and from the real system.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/memory_limits.h"
#include "common/memory_system.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "emulator.h"
#include "memory_group.h"
#endif

namespace tp {
namespace {

// Held in 64 bits so that products such as 32768 * kMiB, which is 2^35, do not overflow where
// size_t or int has 32.
constexpr uint64_t kMiB = uint64_t{1} << 20;
// The expected figure wherever no source yields a usable limit: a missing or unparsable file must
// end here and not at 0, which would refuse everything.
constexpr uint64_t kUnlimited = MemoryBudget::kUnlimited;

// The pure cgroup v2 layout, and the hybrid one: version 1 holding the memory controller,
// version 2 mounted beside it without.
const std::string kV2Mount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// Only the /sys/fs/cgroup/memory line names memory among the options after the " - ". The version
// 2 mount comes last and names no controller, so a reader that preferred version 2 wherever it is
// mounted would miss the limit. The ext4 and cpu lines are there to be passed over.
const std::string kHybridMounts =
    "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime shared:8 - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime shared:3 - cgroup2 cgroup2 rw\n";
// This is 2^63 - 4096, a plain number where version 2 writes the word "max". Taking a group's use
// from it still leaves far more than any real limit in the table, so such an ancestor never
// becomes the tightest one.
const std::string kV1Unlimited = "9223372036854771712\n";

// One made-up system and the budget it must give. A path absent from `files` cannot be read, and
// an empty rlimit means that limit is not set, so each case lists just what its outcome depends
// on.
struct Case {
  const char* name;
  std::map<std::string, std::string> files;
  std::optional<uint64_t> rlimit_as;
  std::optional<uint64_t> rlimit_data;
  uint64_t hard;
  uint64_t available;
  // When set, a cgroup.procs file must list this number as a whole line before the usual place is
  // believed. "14242\n42420\n" contains the digits 4242 twice but does not list process 4242, so
  // that case must fall back to the mount table and find 64 - 10 = 54 MiB, not the 4096 MiB of the
  // other group.
  uint64_t pid = 0;  // 0: the mount table alone says where the groups are
};

// The newline matters beyond looking like the kernel's files: the memory.stat texts are built by
// joining this with the next entry, so without it "slab 7" would run into the number before it.
std::string Bytes(uint64_t n) { return std::to_string(n) + "\n"; }

// The budget the case's files give; no file there read twice.
MemoryBudget Budget(const Case& c) {
  // Counts start afresh for each call, so the read-once rule applies within one budget and the
  // same paths may appear in many cases. The lambdas hold references to this map and to `c`, which
  // is enough because `sources` does not outlive the call.
  std::map<std::string, int> reads;
  MemorySources sources;
  // A missing file returns before it is counted, so looking for the same absent path twice is
  // allowed; only repeated reads of a present file fail. The check is an EXPECT because an ASSERT
  // returns without a value, which a lambda returning an optional cannot do.
  sources.read_file = [&c, &reads](const std::string& path) -> std::optional<std::string> {
    const auto it = c.files.find(path);
    if (it == c.files.end()) return std::nullopt;
    EXPECT_EQ(++reads[path], 1) << path << " read again";
    return it->second;
  };
  sources.rlimit = [&c](MemoryRlimit r) {
    return r == MemoryRlimit::kAddressSpace ? c.rlimit_as : c.rlimit_data;
  };
  // /proc/self/statm counts in pages, so this size fixes the resource limit cases: 25600 pages are
  // 100 MiB of address space and 12800 are 50 MiB of data. Limits of 2048 and 1024 MiB then leave
  // 1948 and 974, and the smaller one, 974 MiB, is expected.
  sources.page_size = 4096;
  sources.pid = c.pid;
  return ReadMemoryBudget(sources);
}

TEST(MemoryBudgetTest, FiguresOfMadeUpSystems) {
  // In MiB the total is 32768 and the available memory 16384. MemFree is made tiny on purpose: a
  // reader that took it for the available memory would give less than 1 MiB and fail the machine
  // cases.
  const std::string meminfo_32g =
      "MemTotal:       33554432 kB\nMemFree:         1000 kB\nMemAvailable:   16777216 kB\n";
  // Each group on the path from the process's own up to the mount leaves its limit less its use,
  // and the smallest remainder wins. In the first v2 case the leaf leaves 1024 - 100 = 924 MiB and
  // its parent 600 - 500 = 100, so 100 is expected; the root has no memory.max and sets no bound.
  // Inactive file cache is taken off the use first: 1024 - (900 - 500) = 624. Under version 1 the
  // total_ entry is the one that counts, giving 512 - (112 - 12) = 412.
  const Case cases[] = {
      {"nothing readable", {}, {}, {}, kUnlimited, kUnlimited},
      {"v2: an ancestor leaves less than the leaf's own limit",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/pods/job\n"},
        {"/sys/fs/cgroup/pods/job/cgroup.controllers", "memory pids\n"},
        {"/sys/fs/cgroup/pods/job/memory.max", Bytes(1024 * kMiB)},
        {"/sys/fs/cgroup/pods/job/memory.current", Bytes(100 * kMiB)},
        {"/sys/fs/cgroup/pods/memory.max", Bytes(600 * kMiB)},
        {"/sys/fs/cgroup/pods/memory.current", Bytes(500 * kMiB)},
        {"/sys/fs/cgroup/memory.current", Bytes(8000 * kMiB)}},
       {},
       {},
       100 * kMiB,
       100 * kMiB},
      {"v2: the leaf's limit is the tighter, ancestors say max",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/pods/job\n"},
        {"/sys/fs/cgroup/pods/job/cgroup.controllers", "memory\n"},
        {"/sys/fs/cgroup/pods/job/memory.max", Bytes(256 * kMiB)},
        {"/sys/fs/cgroup/pods/job/memory.current", Bytes(6 * kMiB)},
        {"/sys/fs/cgroup/pods/memory.max", "max\n"},
        {"/sys/fs/cgroup/pods/memory.current", Bytes(900 * kMiB)},
        {"/proc/meminfo", meminfo_32g}},
       {},
       {},
       250 * kMiB,
       250 * kMiB},
      {"v2: reclaimable page cache is not use",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/cgroup.controllers", "memory\n"},
        {"/sys/fs/cgroup/job/memory.max", Bytes(1024 * kMiB)},
        {"/sys/fs/cgroup/job/memory.current", Bytes(900 * kMiB)},
        {"/sys/fs/cgroup/job/memory.stat",
         "anon 1000\nfile 9999\nactive_file 123\ninactive_file " + Bytes(500 * kMiB) + "slab 7\n"}},
       {},
       {},
       624 * kMiB,
       624 * kMiB},
      {"hybrid: v1 holds the memory controller; its hierarchical page cache counts",
       {{"/proc/self/mountinfo", kHybridMounts},
        {"/proc/self/cgroup", "5:cpu:/elsewhere\n4:memory:/ci/runner\n0::/\n"},
        {"/sys/fs/cgroup/memory/ci/runner/memory.limit_in_bytes", Bytes(512 * kMiB)},
        {"/sys/fs/cgroup/memory/ci/runner/memory.usage_in_bytes", Bytes(112 * kMiB)},
        {"/sys/fs/cgroup/memory/ci/runner/memory.stat",
         "inactive_file 1\ntotal_inactive_file " + Bytes(12 * kMiB)},
        {"/sys/fs/cgroup/memory/ci/memory.limit_in_bytes", kV1Unlimited},
        {"/sys/fs/cgroup/memory/ci/memory.usage_in_bytes", Bytes(4000 * kMiB)},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", kV1Unlimited},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", Bytes(9000 * kMiB)},
        {"/sys/fs/cgroup/cpu/elsewhere/memory.limit_in_bytes", Bytes(kMiB)},
        {"/proc/meminfo", meminfo_32g}},
       {},
       {},
       412 * kMiB,
       412 * kMiB},
      {"namespaced: the host's path is not under the mount, whose own group has the limit",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/kubepods/pod1/ctr\n"},
        // A group that happens to share a name with the host's path must not count.
        {"/sys/fs/cgroup/kubepods/memory.max", Bytes(kMiB)},
        {"/sys/fs/cgroup/kubepods/memory.current", "0\n"},
        {"/sys/fs/cgroup/memory.max", Bytes(300 * kMiB)},
        {"/sys/fs/cgroup/memory.current", Bytes(44 * kMiB)}},
       {},
       {},
       256 * kMiB,
       256 * kMiB},
      {"namespaced: the process outside the namespace's root",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/../sibling\n"},
        {"/sys/fs/cgroup/memory.max", Bytes(300 * kMiB)},
        {"/sys/fs/cgroup/memory.current", Bytes(44 * kMiB)}},
       {},
       {},
       256 * kMiB,
       256 * kMiB},
      {"a bind-mounted subtree, its point escaped",
       {{"/proc/self/mountinfo",
         "40 30 0:33 /ci/job /run/my\\040groups rw - cgroup cgroup rw,nosuid,memory\n"},
        {"/proc/self/cgroup", "4:memory:/ci/job/step\n"},
        {"/run/my groups/step/memory.limit_in_bytes", Bytes(2048 * kMiB)},
        {"/run/my groups/step/memory.usage_in_bytes", Bytes(48 * kMiB)},
        {"/run/my groups/memory.limit_in_bytes", Bytes(1024 * kMiB)},
        {"/run/my groups/memory.usage_in_bytes", Bytes(24 * kMiB)}},
       {},
       {},
       1000 * kMiB,
       1000 * kMiB},
      {"v2 at its usual place, the process listed in its group: no mount table needed",
       {{"/proc/self/cgroup", "0::/pods/job\n"},
        {"/sys/fs/cgroup/pods/job/cgroup.procs", "17\n4242\n"},
        {"/sys/fs/cgroup/pods/job/cgroup.controllers", "memory\n"},
        {"/sys/fs/cgroup/pods/job/memory.max", Bytes(1024 * kMiB)},
        {"/sys/fs/cgroup/pods/job/memory.current", Bytes(100 * kMiB)},
        {"/sys/fs/cgroup/pods/memory.max", Bytes(600 * kMiB)},
        {"/sys/fs/cgroup/pods/memory.current", Bytes(500 * kMiB)}},
       {},
       {},
       100 * kMiB,
       100 * kMiB,
       4242},
      {"v1 at its usual place, the process listed in its group",
       {{"/proc/self/cgroup", "4:memory:/ci/runner\n0::/\n"},
        {"/sys/fs/cgroup/memory/ci/runner/cgroup.procs", "4242\n"},
        {"/sys/fs/cgroup/memory/ci/runner/memory.limit_in_bytes", Bytes(512 * kMiB)},
        {"/sys/fs/cgroup/memory/ci/runner/memory.usage_in_bytes", Bytes(112 * kMiB)},
        {"/sys/fs/cgroup/memory/ci/memory.limit_in_bytes", Bytes(300 * kMiB)},
        {"/sys/fs/cgroup/memory/ci/memory.usage_in_bytes", Bytes(100 * kMiB)}},
       {},
       {},
       200 * kMiB,
       200 * kMiB,
       4242},
      {"a container's mount of its own group: the same path below the usual place is another "
       "group, which does not list the process, so the mount table decides",
       {{"/proc/self/mountinfo",
         "36 32 0:33 /outer /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
        {"/proc/self/cgroup", "4:memory:/outer/x\n"},
        {"/sys/fs/cgroup/memory/outer/x/cgroup.procs", "14242\n42420\n"},
        {"/sys/fs/cgroup/memory/outer/x/memory.limit_in_bytes", Bytes(4096 * kMiB)},
        {"/sys/fs/cgroup/memory/outer/x/memory.usage_in_bytes", "0\n"},
        {"/sys/fs/cgroup/memory/x/memory.limit_in_bytes", Bytes(64 * kMiB)},
        {"/sys/fs/cgroup/memory/x/memory.usage_in_bytes", Bytes(10 * kMiB)}},
       {},
       {},
       54 * kMiB,
       54 * kMiB,
       4242},
      {"listed, but where the version's own files are missing: the mount table decides",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/cgroup.procs", "4242\n"},
        {"/sys/fs/cgroup/job/memory.max", Bytes(10 * kMiB)},
        {"/sys/fs/cgroup/job/memory.current", "0\n"},
        {"/sys/fs/cgroup/memory.max", Bytes(300 * kMiB)},
        {"/sys/fs/cgroup/memory.current", Bytes(44 * kMiB)}},
       {},
       {},
       256 * kMiB,
       256 * kMiB,
       4242},
      {"use above the limit leaves nothing",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/cgroup.controllers", "\n"},
        {"/sys/fs/cgroup/job/memory.max", Bytes(64 * kMiB)},
        {"/sys/fs/cgroup/job/memory.current", Bytes(65 * kMiB)},
        {"/proc/meminfo", meminfo_32g}},
       {},
       {},
       0,
       0},
      {"resource limits less what the process holds",
       {{"/proc/self/statm", "25600 3000 1000 200 0 12800 0\n"}},
       uint64_t{2048} * kMiB,
       uint64_t{1024} * kMiB,
       974 * kMiB,
       974 * kMiB},
      {"resource limits already exceeded",
       {{"/proc/self/statm", "25600 3000 1000 200 0 12800 0\n"}},
       64 * kMiB,
       {},
       0,
       0},
      {"the machine: total is hard, available only lowers what is available",
       {{"/proc/meminfo", meminfo_32g}},
       {},
       {},
       32768 * kMiB,
       16384 * kMiB},
      {"the machine: available never above hard",
       {{"/proc/meminfo", meminfo_32g}},
       uint64_t{4096} * kMiB,
       {},
       4096 * kMiB,
       4096 * kMiB},
      {"junk everywhere is no limit",
       {{"/proc/self/mountinfo", kV2Mount + "junk\n - cgroup2\n\n"},
        {"/proc/self/cgroup", "0::/job\nnonsense\n"},
        {"/sys/fs/cgroup/job/cgroup.controllers", "memory\n"},
        {"/sys/fs/cgroup/job/memory.max", "12abc\n"},
        {"/sys/fs/cgroup/memory.max", "-5\n"},
        {"/sys/fs/cgroup/memory.current", "0\n"},
        {"/proc/self/statm", "x y z\n"},
        {"/proc/meminfo",
         "MemTotal: lots kB\nMemAvailable: 99999999999999999999999 kB\nMemTotal:\n"}},
       {},
       {},
       kUnlimited,
       kUnlimited},
      {"a limit whose use is junk still counts in full",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/memory.max", Bytes(300 * kMiB)},
        {"/sys/fs/cgroup/memory.current", "\n"},
        {"/proc/self/statm", ""}},
       uint64_t{1} << 63,
       {},
       300 * kMiB,
       300 * kMiB},
  };
  // The checks are EXPECTs, so one wrong figure does not hide the other or the cases after it.
  // Most cases expect both figures to be equal because a group or resource limit is tighter than
  // the machine's available memory; only "the machine: total is hard" tells the two apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryBudget b = Budget(c);
    EXPECT_EQ(b.hard, c.hard);
    EXPECT_EQ(b.available, c.available);
  }
}

// The calculation takes its figures as an argument and asks the system nothing, so this test is
// built and run on every platform, not just on Windows.
TEST(MemoryBudgetTest, FiguresOfMadeUpWindowsSystems) {
  struct WindowsCase {
    const char* name;
    WindowsMemoryFigures figures;
    uint64_t hard;
    uint64_t available;
  };
  // The figures are given by position: process limit and commit, job limit and commit, then the
  // machine's total and available memory, with {} for one that is unknown. The tighter job case
  // compares 512 - 12 = 500 MiB with 1024 - 824 = 200 and expects 200. A job using 101 of 100 MiB
  // must give 0, not wrap round to a huge unsigned number, and a limit whose commit is unknown
  // counts whole.
  const WindowsCase cases[] = {
      {"nothing known", {}, kUnlimited, kUnlimited},
      {"the machine alone", {{}, {}, {}, {}, 16000 * kMiB, 9000 * kMiB}, 16000 * kMiB, 9000 * kMiB},
      {"a process limit",
       {512 * kMiB, 12 * kMiB, {}, {}, 16000 * kMiB, 9000 * kMiB},
       500 * kMiB,
       500 * kMiB},
      {"a job limit tighter than the process's",
       {512 * kMiB, 12 * kMiB, 1024 * kMiB, 824 * kMiB, {}, {}},
       200 * kMiB,
       200 * kMiB},
      {"a job over its limit", {{}, {}, 100 * kMiB, 101 * kMiB, {}, {}}, 0, 0},
      {"a limit with unknown commit", {64 * kMiB, {}, {}, {}, {}, 9 * kMiB}, 64 * kMiB, 9 * kMiB},
  };
  for (const WindowsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryBudget b = WindowsMemoryBudget(c.figures);
    EXPECT_EQ(b.hard, c.hard);
    EXPECT_EQ(b.available, c.available);
  }
}

// The figures of the real machine cannot be known beforehand, so relations are checked instead of
// amounts. Both may equal kUnlimited where nothing can be read, and the test still holds.
TEST(MemoryBudgetTest, ThisSystemIsSane) {
  const MemoryBudget b = ReadSystemMemoryBudget();
  EXPECT_GE(b.hard, b.available);
  EXPECT_GT(b.available, 0u);
  SetUpProcessMemory();
  EXPECT_EQ(ProcessMemory().hard, b.hard);
}

// At namespace scope because CountedRead is a plain function with nothing captured, so the test
// has no other way to see how often it ran.
int g_reads = 0;
MemoryBudget CountedRead() {
  ++g_reads;
  // The two figures differ so that a mix-up shows: 400 MiB must be refused against the hard 300,
  // and the available figure must come back as 200.
  return {.hard = 300 * kMiB, .available = 200 * kMiB};
}

// A named source is read on the first question only, and never when a budget is set instead.
TEST(MemoryBudgetTest, TheSourceIsReadWhenFirstAskedAndOnce) {
  // The counter outlives the test, so it is reset here for runs that repeat the tests in one
  // process.
  g_reads = 0;
  SetProcessMemorySource(CountedRead);
  EXPECT_EQ(g_reads, 0);
  // This is the first question, so it is what makes the source run. The next line must be answered
  // from the budget kept here, which is why the count afterwards is 1 and not 2.
  EXPECT_FALSE(FitsUnderHardLimit(400 * kMiB));
  EXPECT_EQ(ProcessMemory().available, 200 * kMiB);
  EXPECT_EQ(g_reads, 1);
  // Naming the source again arms a new read, and setting a budget before any question must cancel
  // it. If the source still ran, the count would be 2 and the hard figure 300 MiB. The empty
  // budget means unlimited, which is also the state left to later tests in this process.
  SetProcessMemorySource(CountedRead);
  SetProcessMemory({});
  EXPECT_EQ(ProcessMemory().hard, MemoryBudget::kUnlimited);
  EXPECT_EQ(g_reads, 1);
}

#ifndef _WIN32

TEST(MemoryBudgetTest, AChildInsideALimitedGroupSeesTheLimit) {
  if (test::Emulator()) GTEST_SKIP() << "under an emulator the control group holds the emulator";
  if (geteuid() != 0) GTEST_SKIP() << "making a control group needs root";
  constexpr uint64_t kLimit = 256 * kMiB;
  std::string why;
  test::MemoryGroup group(kLimit, &why);
  if (!why.empty()) GTEST_SKIP() << why;

  // `go` holds the child back until it has been moved into the group, since a budget read before
  // that would show the old group's limit. `result` carries the figure back to the parent.
  int go[2];
  int result[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(result), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With its own copy of the write end open, the child would never see end of file on `go` and
    // could wait for ever if the parent closed its end without writing.
    close(go[1]);
    close(result[0]);
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(1);
    // The system is read directly instead of through ProcessMemory, because the forked child
    // inherits whatever budget the earlier tests left in the process.
    const uint64_t hard = ReadMemoryBudget(SystemMemorySources()).hard;
    // _exit leaves without running the exit handlers and flushing the output buffers copied from
    // the test process, which would otherwise print or clean up a second time.
    _exit(write(result[1], &hard, sizeof hard) == sizeof hard ? 0 : 1);
  }
  close(go[0]);
  // Once the parent's copy is closed the child holds the only write end, so if the child dies
  // early the read below returns end of file instead of blocking.
  close(result[1]);
  const bool moved = group.Admit(child);
  uint64_t hard = 0;
  bool got = false;
  if (moved) {
    // The byte goes out only after Admit has succeeded, and the figure is read only if the byte
    // was written. Anything but a full eight bytes leaves `got` false.
    got = write(go[1], "g", 1) == 1 && read(result[0], &hard, sizeof hard) == sizeof hard;
  } else {
    // The child is still waiting for its byte, so it is ended here; the waitpid below reaps it on
    // this path too.
    kill(child, SIGKILL);
  }
  close(go[1]);
  close(result[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The group is empty once the child has been reaped; its page charges go to the parent.
  EXPECT_TRUE(group.Remove()) << std::strerror(errno);
  // The skip and the ASSERT wait until the pipes are closed, the child reaped and the group
  // removed, because either one returns from the test at once and would leave those behind.
  if (!moved) GTEST_SKIP() << "cannot move a process into the group";
  ASSERT_TRUE(got);
  // The hard figure is the limit less what the group already uses, so it cannot be compared for
  // equality. The two bounds allow the child less than 56 MiB of use: a figure above 256 MiB would
  // mean the limit was not seen, and one of 200 or less that far too much was counted as used.
  EXPECT_LE(hard, kLimit);
  EXPECT_GT(hard, 200 * kMiB);
}

#endif

}  // namespace
}  // namespace tp
