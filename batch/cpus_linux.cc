// The affinity mask and the CPU controller of the control groups the process is in.
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch/cpus.h"

namespace tp::batch {
namespace {

// A file that cannot be read gives an empty string, which the callers take as no quota or no
// groups.
std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

int AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Falls back to one processor when the mask cannot be read.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// The part of the hierarchy that is mounted, and the folder where it appears.
struct GroupMount {
  std::string root, dir;
};

// Where the hierarchy of `type` ("cgroup2", or "cgroup" with the option "cpu") is mounted.
std::vector<GroupMount> MountsOf(bool v2) {
  std::vector<GroupMount> found;
  std::istringstream info(Slurp("/proc/self/mountinfo"));
  std::string line;
  while (std::getline(info, line)) {
    // The number of optional fields before the dash varies, so each side is split on its own.
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream left(line.substr(0, dash)), right(line.substr(dash + 3));
    std::string id, parent, dev, root, dir, fstype, source, options;
    left >> id >> parent >> dev >> root >> dir;
    right >> fstype >> source >> options;
    // The added commas make the match a whole word: "rw,cpu,cpuacct" matches, "rw,cpuset" does
    // not.
    const bool cpu = ("," + options + ",").find(",cpu,") != std::string::npos;
    if (v2 ? fstype == "cgroup2" : (fstype == "cgroup" && cpu)) found.push_back({root, dir});
  }
  return found;
}

// The tightest quota from the group at `path` up to the top of its hierarchy.
std::optional<int> TightestQuota(const GroupMount& m, std::string path, bool v2) {
  // A mount may show only part of the hierarchy: with root "/x" and path "/x/app", the group lies
  // at "/app" below the mount folder.
  if (m.root != "/" && path.starts_with(m.root)) path = path.substr(m.root.size());
  std::optional<int> best;
  for (;;) {
    const std::string dir = m.dir + (path == "/" ? "" : path);
    std::optional<int> here;
    if (v2) {
      here = QuotaCpusOf(Slurp(dir + "/cpu.max"));
    } else {
      const std::string q = Slurp(dir + "/cpu.cfs_quota_us"), p = Slurp(dir + "/cpu.cfs_period_us");
      if (!q.empty() && !p.empty()) {
        // The -1 that stands for no quota comes out of QuotaCpus as nullopt.
        here =
            QuotaCpus(std::strtoll(q.c_str(), nullptr, 10), std::strtoll(p.c_str(), nullptr, 10));
      }
    }
    // A parent's quota binds its children too, so the smallest on the way up counts: "/a/b" is
    // followed by "/a" and then "/".
    if (here && (!best || *here < *best)) best = here;
    if (path.empty() || path == "/") return best;
    const size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

std::optional<int> GroupQuota() {
  std::istringstream groups(Slurp("/proc/self/cgroup"));
  std::string line;
  std::optional<int> best;
  while (std::getline(groups, line)) {
    // A line reads id:controllers:path. The search for the second colon starts after the first, so
    // colons in the path do no harm.
    const size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    std::string controllers = ",";
    controllers.append(line, a + 1, b - a - 1).push_back(',');
    // The v2 line names no controllers, as in "0::/app", which leaves just the two added commas.
    const bool v2 = controllers == ",,";
    if (!v2 && controllers.find(",cpu,") == std::string::npos) continue;
    for (const GroupMount& m : MountsOf(v2)) {
      auto q = TightestQuota(m, line.substr(b + 1), v2);
      if (q && (!best || *q < *best)) best = q;
    }
  }
  return best;
}

}  // namespace

int UsableCpus() {
  const int affinity = AffinityCpus();
  const std::optional<int> quota = GroupQuota();
  // A quota can only lower the count: 8 processors with a quota of 3 give 3, and a quota of 12
  // still gives 8.
  return quota ? std::min(affinity, *quota) : affinity;
}

}  // namespace tp::batch
