// A file's header through POSIX calls: opened without blocking (a FIFO put in its place
// between the walk and the open must not hang the run) and read only as far as the header.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "batch/source.h"

namespace tp::batch {
namespace {

Probe Unreadable(std::string text) {
  Probe p;
  p.kind = Probe::Kind::kUnreadable;
  p.text = std::move(text);
  return p;
}

class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    for (;;) {
      const ssize_t n = ::read(fd_, out.data(), out.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Fail(Error::Kind::kIo, std::strerror(errno));
    }
  }

 private:
  int fd_;
};

}  // namespace

Probe ProbeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Unreadable(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Unreadable("not a regular file");
  }
  FdSource src(fd);
  auto header = ProbeImage(src);
  ::close(fd);
  Probe image;
  image.kind = Probe::Kind::kImage;
  if (header) image.header = *header;
  if (header) return image;
  if (header.error().kind == Error::Kind::kUnknownFormat) return {};
  if (header.error().kind == Error::Kind::kIo) {
    return Unreadable(header.error().text);
  }
  return image;
}

}  // namespace tp::batch
