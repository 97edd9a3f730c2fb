// The file-system layer of the confinement on Linux: a Landlock ruleset that grants only the
// output's open. Raw system calls, so the command needs no library for it and runs on kernels
// with or without Landlock.
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tintpress/command_texts.h"
#include "tintpress/confine_linux.h"

namespace tp::linux_confine {
namespace {

// Access rights by the ABI that brought them; the system headers may predate the newer ones.
constexpr uint64_t kFsAbi1 = (uint64_t{1} << 13) - 1;  // execute … make symlink
constexpr uint64_t kFsRefer = uint64_t{1} << 13;       // ABI 2
constexpr uint64_t kFsTruncate = uint64_t{1} << 14;    // ABI 3
constexpr uint64_t kFsIoctlDev = uint64_t{1} << 15;    // ABI 5
constexpr uint64_t kNetTcp = 0x3;                      // ABI 4: bind and connect
constexpr uint64_t kScopes = 0x3;                      // ABI 6: abstract sockets, signals

// landlock_ruleset_attr as of ABI 6; older kernels take its first member or two.
struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};

// A descriptor owned until it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// `path` opened only to name it to the kernel (O_PATH), relative to `dir`.
int OpenPath(int dir, const char* path, int flags) {
  int fd;
  do {
    fd = ::openat(dir, path, O_PATH | O_CLOEXEC | flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int LandlockAbi() {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

// A name the kernel cannot follow makes the output's own open fail, with its usual message; the
// system running short of descriptors or memory is a failure of the confinement.
bool NameFailure(int err) { return err != EMFILE && err != ENFILE && err != ENOMEM; }

enum class Rule { kSet, kNeedless, kFailed };

// A rule granting `access` beneath what `fd` holds. Landlock names in no rule what lies on the
// kernel's internal file systems (a pipe, a socket, a memory file reached through /dev/fd/N),
// and for the same reason checks no open of it: then no rule is needed (EBADFD). Any other
// failure would leave the output refused.
Rule AddRule(int ruleset, int fd, uint64_t access, int& err) {
  landlock_path_beneath_attr rule{};
  rule.allowed_access = access;
  rule.parent_fd = fd;
  if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0) {
    return Rule::kSet;
  }
  err = errno;
  return err == EBADFD ? Rule::kNeedless : Rule::kFailed;
}

}  // namespace

Result<int> CreationDirectory(const std::string& output) {
  if (output.empty()) return -1;
  // The directory the name is looked up in: the working one, then each link's own.
  Fd dir;
  std::string name = output;
  for (int hops = 0; hops <= 40; ++hops) {  // the kernel's own limit on links followed
    const size_t slash = name.find_last_of('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    // "dir/", "." and ".." name directories: the open fails or finds one, and makes nothing.
    if (last.empty() || last == "." || last == "..") return -1;
    const int base = dir.get() >= 0 ? dir.get() : AT_FDCWD;
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : name.substr(0, slash);
    // A directory that cannot be reached makes the open fail before any rule is asked.
    Fd next(OpenPath(base, parent.c_str(), O_DIRECTORY));
    if (next.get() < 0) {
      if (NameFailure(errno)) return -1;
      return std::unexpected(Failure(command::kWhatLandlock, errno));
    }
    struct stat st;
    if (::fstatat(next.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return next.release();
      if (NameFailure(errno)) return -1;
      return std::unexpected(Failure(command::kWhatLandlock, errno));
    }
    if (!S_ISLNK(st.st_mode)) return -1;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(next.get(), last.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return -1;
    target.resize(static_cast<size_t>(n));
    // The target is looked up from the link's own directory (an absolute one ignores it).
    dir.reset(next.release());
    name = std::move(target);
  }
  return -1;
}

// A ruleset that handles every right the kernel knows and grants only what opening the output
// takes: reading, writing and truncating the file it names when that exists (through links,
// hard links and all), or making, reading and writing a file in the directory where it would
// be made. Nothing else may be opened, listed, executed, made, removed or renamed; on newer
// kernels no TCP port may be used and no signal or abstract socket may reach outside.
bool LandlockOffered() {
  if (LandlockAbi() > 0) return true;
  // Missing from the kernel, switched off at boot, or refused by a container's own filter.
  return false;
}

Result<int> OutputRuleset(const std::string& output) {
  const int abi = LandlockAbi();
  if (abi == 0) return std::unexpected(Failure(command::kWhatLandlock, ENOSYS));
  RulesetAttr attr{};
  attr.handled_access_fs = kFsAbi1;
  if (abi >= 2) attr.handled_access_fs |= kFsRefer;
  if (abi >= 3) attr.handled_access_fs |= kFsTruncate;
  if (abi >= 4) attr.handled_access_net = kNetTcp;
  if (abi >= 5) attr.handled_access_fs |= kFsIoctlDev;
  if (abi >= 6) attr.scoped = kScopes;
  const size_t size = abi >= 6   ? sizeof attr
                      : abi >= 4 ? offsetof(RulesetAttr, scoped)
                                 : offsetof(RulesetAttr, handled_access_net);
  Fd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
  if (ruleset.get() < 0) return std::unexpected(Failure(command::kWhatLandlock, errno));

  const uint64_t file =
      (LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | kFsTruncate) &
      attr.handled_access_fs;
  Rule rule = Rule::kNeedless;  // for a name that opens nothing, or a directory
  int err = 0;
  // An empty name is refused before the system sees it: no rule, nothing opens.
  const Fd existing(output.empty() ? -1 : OpenPath(AT_FDCWD, output.c_str(), 0));
  if (existing.get() < 0 && !output.empty() && !NameFailure(errno)) {
    return std::unexpected(Failure(command::kWhatLandlock, errno));
  }
  struct stat st;
  if (existing.get() >= 0 && ::fstat(existing.get(), &st) == 0) {
    // A directory cannot be opened to write; the open reports that by itself.
    if (!S_ISDIR(st.st_mode)) rule = AddRule(ruleset.get(), existing.get(), file, err);
  } else {
    auto dir = CreationDirectory(output);
    if (!dir) return std::unexpected(dir.error());
    const Fd held(*dir);
    if (held.get() >= 0) {
      rule = AddRule(ruleset.get(), held.get(), file | LANDLOCK_ACCESS_FS_MAKE_REG, err);
    }
  }
  if (rule == Rule::kFailed) return std::unexpected(Failure(command::kWhatLandlock, err));
  return ruleset.release();
}

}  // namespace tp::linux_confine
