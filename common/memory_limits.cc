#include "common/memory_limits.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/text_fields.h"

namespace tp {
namespace {

using text::Contains;
using text::Field;
using text::Number;
using text::Split;
using text::Trim;
using text::Unescape;

constexpr uint64_t kUnlimited = MemoryBudget::kUnlimited;

uint64_t Headroom(uint64_t limit, uint64_t use) { return limit > use ? limit - use : 0; }

uint64_t Times(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? kUnlimited : product;
}

// The files of one version of the memory control group.
struct CgroupVersion {
  bool v1;
  std::string_view limit;
  std::string_view usage;
  std::string_view inactive_file;  // memory.stat's page cache that is given back under pressure
  std::string_view present;        // a file every group of the hierarchy has, and no other
                                   // (version 1: its limit, read once for both)
  std::string_view usual_point;    // where nearly every system mounts the hierarchy
};
constexpr CgroupVersion kV1{true,
                            "memory.limit_in_bytes",
                            "memory.usage_in_bytes",
                            "total_inactive_file",
                            "memory.limit_in_bytes",
                            "/sys/fs/cgroup/memory"};
constexpr CgroupVersion kV2{false,           "memory.max",         "memory.current",
                            "inactive_file", "cgroup.controllers", "/sys/fs/cgroup"};

// The mount table, read only when the usual mount point does not show the process's group
// (/proc/self/mountinfo is the dearest of the files to read).
class MountTable {
 public:
  explicit MountTable(const MemorySources& sources) : sources_(sources) {}
  const std::optional<std::string>& Text() {
    if (!read_) text_ = sources_.read_file("/proc/self/mountinfo");
    read_ = true;
    return text_;
  }

 private:
  const MemorySources& sources_;
  bool read_ = false;
  std::optional<std::string> text_;
};

struct Mount {
  std::string root;   // the group the mount shows, within its hierarchy
  std::string point;  // where it is mounted
};

// The mounts of the hierarchy that holds the memory controller in this version.
std::vector<Mount> CgroupMounts(std::string_view mountinfo, const CgroupVersion& version) {
  std::vector<Mount> mounts;
  for (std::string_view line : Split(mountinfo, '\n')) {
    const std::vector<std::string_view> fields = Split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    if (version.v1 ? (type != "cgroup" || !Contains(Split(dash[3], ','), "memory"))
                   : type != "cgroup2") {
      continue;
    }
    Mount m{Unescape(fields[3]), Unescape(fields[4])};
    if (m.root.starts_with('/') && m.point.starts_with('/')) mounts.push_back(std::move(m));
  }
  return mounts;
}

// The process's group in this version's hierarchy, from /proc/self/cgroup.
std::optional<std::string_view> OwnGroup(std::string_view cgroups, const CgroupVersion& version) {
  for (std::string_view line : Split(cgroups, '\n')) {
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool match =
        version.v1 ? Contains(Split(controllers, ','), "memory") : id == "0" && controllers.empty();
    if (match) return line.substr(second + 1);
  }
  return std::nullopt;
}

// `group` relative to the mount's `root` as path components, or nullopt where the mount does
// not show it (the process sits outside the root of its cgroup namespace).
std::optional<std::vector<std::string_view>> Below(std::string_view group, std::string_view root) {
  const std::vector<std::string_view> g = Split(group, '/');
  const std::vector<std::string_view> r = Split(root, '/');
  if (!group.starts_with('/') || g.size() < r.size() ||
      !std::equal(r.begin(), r.end(), g.begin())) {
    return std::nullopt;
  }
  std::vector<std::string_view> rest(g.begin() + static_cast<ptrdiff_t>(r.size()), g.end());
  for (std::string_view c : rest) {
    if (c == "." || c == "..") return std::nullopt;
  }
  return rest;
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.ends_with('/')) path.push_back('/');
  path.append(name);
  return path;
}

// One group's limit less its use, the reclaimable page cache not counted as use. `limit_read`:
// the limit's text where it has been read already.
uint64_t GroupHeadroom(const MemorySources& sources, const std::string& dir,
                       const CgroupVersion& version,
                       const std::optional<std::string>* limit_read = nullptr) {
  std::optional<std::string> read;
  const std::optional<std::string>& limit_text =
      limit_read ? *limit_read : (read = sources.read_file(Join(dir, version.limit)));
  if (!limit_text || Trim(*limit_text) == "max") return kUnlimited;
  const std::optional<uint64_t> limit = Number(*limit_text);
  // Version 1 shows "no limit" as the largest page multiple below 2^63.
  if (!limit || (version.v1 && *limit >= (uint64_t{1} << 62))) return kUnlimited;
  uint64_t use = 0;
  if (const std::optional<std::string> usage = sources.read_file(Join(dir, version.usage))) {
    use = Number(*usage).value_or(0);
  }
  if (const std::optional<std::string> stat = sources.read_file(Join(dir, "memory.stat"))) {
    use -= std::min(use, Field(*stat, version.inactive_file).value_or(0));
  }
  return Headroom(*limit, use);
}

// Whether `line` is one of the lines of `text`.
bool ListsLine(std::string_view text, std::string_view line) {
  for (size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1)) {
    const size_t end = at + line.size();
    if ((at == 0 || text[at - 1] == '\n') && (end == text.size() || text[end] == '\n')) {
      return true;
    }
  }
  return false;
}

// The groups from the top of a mount down to the process's own, and the text of the last one's
// `present` file where it was read to find them (version 1's is the limit: read once for both).
struct Levels {
  std::vector<std::string> dirs;
  std::optional<std::string> present;
};

// The groups from the top of the usual mount down to the process's own, where that mount
// shows the hierarchy from its root: then the process's group as /proc/self/cgroup names it
// lies below the mount point, lists the process in its cgroup.procs and has the version's own
// files. Otherwise (a container's mount of its own group, another place) nullopt.
std::optional<Levels> UsualLevels(const MemorySources& sources, std::string_view group,
                                  const CgroupVersion& version) {
  const std::optional<std::vector<std::string_view>> below = Below(group, "/");
  if (sources.pid == 0 || !below) return std::nullopt;
  std::string dir(version.usual_point);
  std::vector<std::string> levels{dir};
  for (std::string_view c : *below) levels.push_back(dir = Join(dir, c));
  const std::optional<std::string> procs = sources.read_file(Join(dir, "cgroup.procs"));
  if (!procs || !ListsLine(*procs, std::to_string(sources.pid))) return std::nullopt;
  std::optional<std::string> present = sources.read_file(Join(dir, version.present));
  if (!present) return std::nullopt;
  return Levels{std::move(levels), std::move(present)};
}

// The same groups as the mount table shows them; nullopt where no mount shows the hierarchy.
std::optional<Levels> MountedLevels(const MemorySources& sources, std::string_view mountinfo,
                                    std::string_view group, const CgroupVersion& version) {
  const std::vector<Mount> mounts = CgroupMounts(mountinfo, version);
  if (mounts.empty()) return std::nullopt;
  // A mount that shows the process's group, else the first: inside a cgroup namespace the
  // mount's root is the namespace's and the process's group is not under it.
  const Mount* mount = &mounts.front();
  std::optional<std::vector<std::string_view>> below;
  for (const Mount& m : mounts) {
    below = Below(group, m.root);
    if (below) {
      mount = &m;
      break;
    }
  }
  std::string dir = mount->point;
  std::vector<std::string> levels{dir};
  if (below) {
    for (std::string_view c : *below) levels.push_back(dir = Join(dir, c));
  }
  // The group's path may be the host's while the mount shows the namespace's own root.
  std::optional<std::string> present;
  if (levels.size() > 1 && !(present = sources.read_file(Join(levels.back(), version.present)))) {
    levels.resize(1);
  }
  return Levels{std::move(levels), std::move(present)};
}

// The smallest headroom from the process's group up to the root of the mount.
uint64_t CgroupHeadroom(const MemorySources& sources, MountTable& mounts, std::string_view cgroups,
                        const CgroupVersion& version) {
  const std::optional<std::string_view> group = OwnGroup(cgroups, version);
  if (!group) return kUnlimited;
  std::optional<Levels> levels = UsualLevels(sources, *group, version);
  if (!levels && mounts.Text()) levels = MountedLevels(sources, *mounts.Text(), *group, version);
  if (!levels) return kUnlimited;
  const bool limit_read = levels->present && version.present == version.limit;
  uint64_t headroom = kUnlimited;
  for (size_t i = 0; i < levels->dirs.size(); ++i) {
    const bool last = i + 1 == levels->dirs.size();
    headroom = std::min(headroom, GroupHeadroom(sources, levels->dirs[i], version,
                                                last && limit_read ? &levels->present : nullptr));
  }
  return headroom;
}

// A resource limit less what the process already holds of it, per /proc/self/statm's field.
uint64_t RlimitHeadroom(const std::optional<uint64_t>& limit, uint64_t page_size,
                        const std::vector<std::string_view>& statm, size_t field) {
  if (!limit) return kUnlimited;
  const std::optional<uint64_t> pages = field < statm.size() ? Number(statm[field]) : std::nullopt;
  return Headroom(*limit, Times(pages.value_or(0), page_size));
}

}  // namespace

MemoryBudget ReadMemoryBudget(const MemorySources& sources) {
  MemoryBudget budget;
  if (!sources.read_file || !sources.rlimit) return budget;
  const std::optional<std::string> cgroups = sources.read_file("/proc/self/cgroup");
  if (cgroups) {
    MountTable mounts(sources);
    budget.hard = std::min(budget.hard, CgroupHeadroom(sources, mounts, *cgroups, kV1));
    // A controller belongs to one hierarchy at a time: where version 1 has memory, version 2's
    // groups have no memory files to read.
    if (!OwnGroup(*cgroups, kV1)) {
      budget.hard = std::min(budget.hard, CgroupHeadroom(sources, mounts, *cgroups, kV2));
    }
  }

  // The process's own size counts only against a resource limit: read only when one is set.
  const std::optional<uint64_t> as_limit = sources.rlimit(MemoryRlimit::kAddressSpace);
  const std::optional<uint64_t> data_limit = sources.rlimit(MemoryRlimit::kData);
  if (as_limit || data_limit) {
    const std::optional<std::string> statm_text = sources.read_file("/proc/self/statm");
    const std::vector<std::string_view> statm =
        statm_text ? Split(Trim(*statm_text), ' ') : std::vector<std::string_view>{};
    budget.hard = std::min(budget.hard, RlimitHeadroom(as_limit, sources.page_size, statm, 0));
    budget.hard = std::min(budget.hard, RlimitHeadroom(data_limit, sources.page_size, statm, 5));
  }

  budget.available = budget.hard;
  if (const std::optional<std::string> meminfo = sources.read_file("/proc/meminfo")) {
    if (const std::optional<uint64_t> total = Field(*meminfo, "MemTotal:")) {
      budget.hard = std::min(budget.hard, Times(*total, 1024));
    }
    budget.available = budget.hard;
    if (const std::optional<uint64_t> available = Field(*meminfo, "MemAvailable:")) {
      budget.available = std::min(budget.hard, Times(*available, 1024));
    }
  }
  return budget;
}

MemoryBudget WindowsMemoryBudget(const WindowsMemoryFigures& f) {
  MemoryBudget budget;
  if (f.process_limit) budget.hard = Headroom(*f.process_limit, f.process_commit.value_or(0));
  if (f.job_limit) {
    budget.hard = std::min(budget.hard, Headroom(*f.job_limit, f.job_commit.value_or(0)));
  }
  budget.hard = std::min(budget.hard, f.total_physical.value_or(kUnlimited));
  budget.available = std::min(budget.hard, f.available_commit.value_or(kUnlimited));
  return budget;
}

}  // namespace tp
