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
#include <string>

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
constexpr uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kExecute = LANDLOCK_ACCESS_FS_EXECUTE;
constexpr uint64_t kNetTcp = 0x3;  // ABI 4: bind and connect

// What a conversion needs of the system to start and run: programs and libraries to load and
// run, and the files it reads before it confines itself (the time zone, the loader's cache,
// /proc and the control groups for its memory figures, the null device).
constexpr const char* kSystemPrograms[] = {"/usr", "/lib", "/lib64", "/lib32", "/bin", "/sbin"};
constexpr const char* kSystemFiles[] = {"/etc", "/proc", "/sys", "/dev"};

// What this kernel's Landlock handles of what the batch restricts.
uint64_t Handled(long abi) {
  uint64_t fs = kWrite | kRead | kExecute;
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

bool AddRules(int ruleset, uint64_t handled, const JobPaths& job) {
  bool ok = Allow(ruleset, job.dst.c_str(), handled & ~kExecute, false);
  // A list of files may name them anywhere: then reading stays open.
  ok = ok && Allow(ruleset, job.src.empty() ? "/" : job.src.c_str(), kRead, false);
  for (const std::string& input : job.linked) {
    ok = ok && Allow(ruleset, input.c_str(), LANDLOCK_ACCESS_FS_READ_FILE, true);
  }
  for (const std::string& command : job.commands) {
    ok = ok && Allow(ruleset, command.c_str(), LANDLOCK_ACCESS_FS_READ_FILE | kExecute, true);
  }
  for (const char* dir : kSystemPrograms) ok = ok && Allow(ruleset, dir, kRead | kExecute, false);
  for (const char* dir : kSystemFiles) ok = ok && Allow(ruleset, dir, kRead, false);
  return ok &&
         Allow(ruleset, "/dev/null", handled & (LANDLOCK_ACCESS_FS_WRITE_FILE | kTruncate), true);
}

}  // namespace

bool ConfineToJob(const JobPaths& job, std::string* why) {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) {
    *why = "no Landlock in this kernel";
    return false;
  }
  struct {
    uint64_t handled_access_fs, handled_access_net;
  } attr{Handled(abi), abi >= 4 ? kNetTcp : 0};
  const size_t size = abi >= 4 ? sizeof attr : sizeof attr.handled_access_fs;
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
  if (ruleset < 0) {
    *why = std::string("landlock_create_ruleset: ") + std::strerror(errno);
    return false;
  }
  bool ok = AddRules(ruleset, attr.handled_access_fs, job);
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
