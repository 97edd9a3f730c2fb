// Landlock: the rules go by folders and files opened once (O_PATH) before the process
// restricts itself.
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "batch/confine.h"

namespace tp::batch {
namespace {

constexpr uint64_t kWrite = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                            LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                            LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                            LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                            LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
constexpr uint64_t kRefer = LANDLOCK_ACCESS_FS_REFER;  // ABI 2: renames between folders
constexpr uint64_t kTruncate = uint64_t{1} << 14;      // ABI 3

// What this kernel's Landlock handles of what the batch restricts.
uint64_t Handled(long abi) {
  uint64_t fs = kWrite;
  if (abi >= 2) fs |= kRefer;
  if (abi >= 3) fs |= kTruncate;
  return fs;
}

bool Allow(int ruleset, const char* path, uint64_t access, bool is_file) {
  const int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // a system folder this machine lacks
  // A rule on a file takes only what applies to files.
  if (is_file) {
    access &= LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
              LANDLOCK_ACCESS_FS_READ_FILE | kTruncate;
  }
  landlock_path_beneath_attr rule{};
  rule.allowed_access = access;
  rule.parent_fd = fd;
  const bool ok =
      ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
  ::close(fd);
  return ok;
}

bool AddRules(int ruleset, uint64_t handled, const std::string& dst) {
  if (!Allow(ruleset, dst.c_str(), handled, false)) return false;
  return Allow(ruleset, "/dev/null", handled & (LANDLOCK_ACCESS_FS_WRITE_FILE | kTruncate), true);
}

}  // namespace

bool ConfineToJob(const std::string& dst, std::string* why) {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) {
    *why = "no Landlock in this kernel";
    return false;
  }
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = Handled(abi);
  const int ruleset =
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) {
    *why = std::string("landlock_create_ruleset: ") + std::strerror(errno);
    return false;
  }
  bool ok = AddRules(ruleset, attr.handled_access_fs, dst);
  if (!ok) *why = std::string("landlock_add_rule: ") + std::strerror(errno);
  if (ok && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ok = false;
  if (ok && ::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
    *why = std::string("landlock_restrict_self: ") + std::strerror(errno);
    ok = false;
  }
  ::close(ruleset);
  return ok;
}

}  // namespace tp::batch
