// A file's header through the Windows file calls, read only as far as the header.
#include <windows.h>

#include "batch/source.h"
#include "batch/wide_windows.h"

namespace tp::batch {
namespace {

// Borrows the handle: ProbeFile opens and closes it, and it must stay open while the source is
// read.
class HandleSource final : public ByteSource {
 public:
  explicit HandleSource(HANDLE h) : h_(h) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so one call asks for at most 1 MiB; a larger `out` is filled
    // only in part. At the end of the file `got` is 0.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(out.size(), 1 << 20));
    if (!ReadFile(h_, out.data(), want, &got, nullptr)) {
      return Fail(Error::Kind::kIo, SystemText(GetLastError()));
    }
    return static_cast<size_t>(got);
  }

 private:
  HANDLE h_;
};

Probe Unreadable(std::string text) {
  Probe p;
  p.kind = Probe::Kind::kUnreadable;
  p.text = std::move(text);
  return p;
}

}  // namespace

Probe ProbeFile(const std::string& path) {
  const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Unreadable(SystemText(GetLastError()));
  // Pipes and consoles can be opened by name too, and are turned away before anything is read.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Unreadable("not a regular file");
  }
  HandleSource src(h);
  auto header = ProbeImage(src);
  // Closed before the result is examined, so that every return below leaves no handle open.
  CloseHandle(h);
  Probe image;
  image.kind = Probe::Kind::kImage;
  if (header) image.header = *header;
  if (header) return image;
  if (header.error().kind == Error::Kind::kUnknownFormat) return {};
  if (header.error().kind == Error::Kind::kIo) return Unreadable(header.error().text);
  // Other header errors still count as an image, with `header` left unset.
  return image;
}

}  // namespace tp::batch
