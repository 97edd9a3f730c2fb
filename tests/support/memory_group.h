#pragma once

// A memory control group of a test's own, with a limit: version 2 where its hierarchy hands on
// the memory controller, else version 1's memory hierarchy. Needs root. Linux only.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tp::test {

class MemoryGroup {
 public:
  // `why` stays empty once the group is made, else says why it could not be.
  MemoryGroup(uint64_t limit, std::string* why) {
    namespace fs = std::filesystem;
    const std::string name = "tintpress-test-" + std::to_string(getpid());
    const std::string v2 = MountOf("cgroup2");
    if (!v2.empty() &&
        Read(fs::path(v2) / "cgroup.controllers").find("memory") != std::string::npos) {
      Write(fs::path(v2) / "cgroup.subtree_control", "+memory");
      dir_ = fs::path(v2) / name;
      std::error_code ec;
      if (fs::create_directory(dir_, ec) && fs::exists(dir_ / "memory.max") &&
          Write(dir_ / "memory.max", std::to_string(limit))) {
        // Where swap is accounted, the limit holds for swap too.
        Write(dir_ / "memory.swap.max", "0");
        v2_ = true;
        return;
      }
      Remove();
    }
    const std::string v1 = MountOf("cgroup", "memory");
    if (!v1.empty()) {
      dir_ = fs::path(v1) / name;
      std::error_code ec;
      if (fs::create_directory(dir_, ec) &&
          Write(dir_ / "memory.limit_in_bytes", std::to_string(limit))) {
        return;
      }
      Remove();
    }
    *why = "no writable memory control group (v2 with the memory controller, or v1)";
  }
  ~MemoryGroup() { Remove(); }
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;

  // Moves process `pid` in; Enter moves the calling one (a forked child before it starts the
  // command).
  bool Admit(pid_t pid) const { return Write(dir_ / "cgroup.procs", std::to_string(pid)); }
  bool Enter() const { return Admit(getpid()); }

  // The group's highest use so far, where the kernel keeps it; 0 otherwise.
  uint64_t Peak() const {
    const std::string s = Read(dir_ / (v2_ ? "memory.peak" : "memory.max_usage_in_bytes"));
    return s.empty() ? 0 : std::strtoull(s.c_str(), nullptr, 10);
  }

  // Removes the group, which empties once its last process has been reaped; false when it
  // could not be removed.
  bool Remove() {
    if (dir_.empty()) return true;
    bool removed = false;
    for (int i = 0; i < 100 && !removed; ++i) {
      removed = rmdir(dir_.c_str()) == 0;
      if (!removed && errno != EBUSY) break;
      if (!removed) usleep(10000);
    }
    dir_.clear();
    return removed;
  }

 private:
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  static bool Write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p);
    f << text;
    f.flush();
    return bool(f);
  }
  // Where a file system of `type` is mounted (with `option` among its options when given).
  static std::string MountOf(const std::string& type, const std::string& option = "") {
    std::istringstream mounts(Read("/proc/self/mounts"));
    std::string line;
    while (std::getline(mounts, line)) {
      std::istringstream words(line);
      std::string dev, dir, fstype, options;
      words >> dev >> dir >> fstype >> options;
      if (fstype != type) continue;
      if (option.empty() || ("," + options + ",").find("," + option + ",") != std::string::npos) {
        return dir;
      }
    }
    return "";
  }

  std::filesystem::path dir_;
  bool v2_ = false;
};

}  // namespace tp::test
