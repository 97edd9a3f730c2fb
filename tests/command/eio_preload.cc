// Loaded into the command with LD_PRELOAD by in_place_test, or linked into a twin of a static
// command with --wrap=write (TP_HOOK_LINKED): a disk that fails. Once
// TP_EIO_AFTER bytes have been written to descriptors past the standard three, write() fails
// with EIO, as a failing device does; every other call is left alone, pwrite() included.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#ifdef TP_HOOK_LINKED
extern "C" ssize_t __real_write(int, const void*, size_t);
#define TP_HOOK(name) __wrap_##name
#else
#define TP_HOOK(name) name
#endif

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
WriteFn real_write = nullptr;
long budget = -1;  // bytes still to be written before the failure; -1 when not set

__attribute__((constructor)) void Setup() {
#ifdef TP_HOOK_LINKED
  real_write = __real_write;
#else
  real_write = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
#endif
  if (const char* after = std::getenv("TP_EIO_AFTER")) budget = std::atol(after);
}

}  // namespace

extern "C" ssize_t TP_HOOK(write)(int fd, const void* data, size_t size) {
  if (fd > 2 && budget >= 0) {
    if (budget == 0) {
      errno = EIO;
      return -1;
    }
    if (static_cast<long>(size) > budget) size = static_cast<size_t>(budget);
    budget -= static_cast<long>(size);
  }
  return real_write(fd, data, size);
}
