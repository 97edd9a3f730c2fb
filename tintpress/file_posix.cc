#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "tintpress/command_texts.h"
#include "tintpress/confine.h"
#include "tintpress/file.h"
#include "tintpress/system_text.h"

namespace tp {

std::string SystemErrorText(uint32_t code) { return std::strerror(static_cast<int>(code)); }

namespace {

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PosixFile() override { Close(); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Result<size_t> Read(std::span<uint8_t> out) override {
    size_t want = std::min<size_t>(out.size(), SSIZE_MAX);
    for (;;) {
      ssize_t n = ::read(fd_, out.data(), want);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Fail(FileOpError(command::kOpRead, name_, SystemErrorText(errno)));
    }
  }

  Status Write(std::span<const uint8_t> data) override {
    // write(2) may take fewer bytes than asked or be interrupted; keep going until all are out.
    while (!data.empty()) {
      size_t want = std::min<size_t>(data.size(), SSIZE_MAX);
      ssize_t n = ::write(fd_, data.data(), want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(FileOpError(command::kOpWrite, name_, SystemErrorText(errno)));
      }
      if (n == 0) return Fail(FileOpError(command::kOpWrite, name_, command::kShortWrite));
      data = data.subspan(static_cast<size_t>(n));
    }
    return {};
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::optional<uint64_t> SizeIfNamedBy(const std::string& other) const override {
    struct stat mine, theirs;
    if (other.empty() || ::fstat(fd_, &mine) != 0 || ::stat(other.c_str(), &theirs) != 0) {
      return std::nullopt;
    }
    if (!S_ISREG(mine.st_mode) || mine.st_dev != theirs.st_dev || mine.st_ino != theirs.st_ino) {
      return std::nullopt;
    }
    return static_cast<uint64_t>(mine.st_size);
  }

  bool Restore(std::span<const uint8_t> original) override {
    int r;
    do {
      r = ::ftruncate(fd_, 0);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return false;
    for (size_t at = 0; at < original.size();) {
      const size_t want = std::min<size_t>(original.size() - at, SSIZE_MAX);
      const ssize_t n = ::pwrite(fd_, original.data() + at, want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::string name_;
};

bool IsDirectory(const char* name) {
  struct stat st;
  return ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// `name` as passed to the system: for the output of a confined process, the one copy of it the
// filter lets through.
Result<std::unique_ptr<File>> Open(const std::string& name, const char* system_name, int flags,
                                   bool for_writing) {
  // An empty name is refused before the system sees it.
  if (name.empty()) return Fail(FileOpError(command::kOpOpen, name, SystemErrorText(ENOENT)));
  int fd;
  do {
    fd = ::open(system_name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    // Only a name that really is a directory gets the plain text. Linux also says EISDIR when
    // it will not create a file under a name with a trailing slash ("in.png/", "missing/"):
    // that keeps the system's own message.
    if (for_writing && (err == EISDIR || err == EACCES || err == EPERM) &&
        IsDirectory(system_name)) {
      return Fail(FileOpError(command::kOpOpen, name, command::kIsADirectory));
    }
    return Fail(FileOpError(command::kOpOpen, name, SystemErrorText(err)));
  }
  std::unique_ptr<File> file(new (std::nothrow) PosixFile(fd, name));
  if (!file) {
    ::close(fd);
    return Fail(
        FileOpError(command::kOpOpen, name, SystemErrorText(ENOMEM), Error::Kind::kTooLarge));
  }
  return file;
}

class PosixFileSystem final : public PlatformFileSystem {
 public:
  Result<std::unique_ptr<File>> OpenRead(const std::string& name) override {
    return Open(name, name.c_str(), O_RDONLY | O_CLOEXEC, false);
  }
  Result<std::unique_ptr<File>> OpenWrite(const std::string& name) override {
    const char* confined = ConfinedOutputName();
    const char* system_name = confined && name == confined ? confined : name.c_str();
    return Open(name, system_name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, true);
  }
};

}  // namespace

FileSystem& PlatformFiles() {
  static PosixFileSystem files;
  return files;
}

}  // namespace tp
