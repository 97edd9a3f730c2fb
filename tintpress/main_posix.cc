#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <span>

#include "common/memory_system.h"
#include "tintpress/file.h"
#include "tintpress/logger.h"
#include "tintpress/run.h"

namespace {

// A process may be started with standard input, output or error closed. Each closed one is
// opened on the null device before anything else is opened, so neither of the command's files
// can take its number and no message can ever land in the output file.
void FillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0 || null_fd == fd) continue;
    ::dup2(null_fd, fd);
    ::close(null_fd);
  }
}

// A write to a pipe nobody reads returns EPIPE instead of ending the process: the logger drops
// the line and the run ends with its own status, and the output file's writes report an
// ordinary write error.
// A file-size limit (ulimit -f) likewise: without SIGXFSZ the write past it fails with EFBIG and
// the run ends with its line. No file is mapped into memory, so no SIGBUS can come of a file
// that shrinks.
void IgnoreFileSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file, so that no file the command opens takes a standard number.
  FillStandardDescriptors();
  IgnoreFileSignals();
  tp::SetUpProcessMemory();
  // Help and usage errors read no memory figures. A conversion reads them now: once confined,
  // the process can no longer open the system's files. The run opens the inflaters it needs.
  if (argc > 2) tp::ProcessMemory();
  tp::Logger log(STDERR_FILENO);
  return tp::Run(std::span<const char* const>(argv, static_cast<size_t>(argc)), tp::PlatformFiles(),
                 log);
}
