/*
 * Turns signals into something poll can wait on: the handlers write a byte to a pipe, and
 * WaitForChildren polls its read end together with the children's descriptors. Stop signals are
 * also counted in g_stops, which StopRequests returns. Until InstallStopHandlers has run, signals
 * neither count nor wake the wait.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "batch/child.h"
#include "batch/runner.h"
#include "batch/system.h"

namespace tp::batch {
namespace {

volatile sig_atomic_t g_stops = 0;
int g_wake[2] = {-1, -1};

void OnStop(int) {
  g_stops = g_stops + 1;
  // The handler may interrupt code about to read errno, which a failed write would change.
  const int saved = errno;
  [[maybe_unused]] ssize_t n = ::write(g_wake[1], "s", 1);
  errno = saved;
}

void OnChild(int) {
  const int saved = errno;
  [[maybe_unused]] ssize_t n = ::write(g_wake[1], "c", 1);
  errno = saved;
}

}  // namespace

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

bool RenameOver(const std::string& from, const std::string& to, std::string* why) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  *why = std::strerror(errno);
  return false;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

void WaitForChildren(const std::vector<Child*>& children, int timeout_ms) {
  // Without a pipe this entry is -1, which poll skips.
  std::vector<pollfd> fds{{g_wake[0], POLLIN, 0}};
  for (const Child* c : children) {
    if (c->err_fd() >= 0) fds.push_back({c->err_fd(), POLLIN, 0});
  }
  ::poll(fds.data(), fds.size(), timeout_ms);
  if (fds[0].revents & POLLIN) {
    char buf[256];
    // Empties the pipe; the loop ends because O_NONBLOCK makes the read fail then instead of
    // waiting.
    while (::read(g_wake[0], buf, sizeof buf) > 0) {
    }
  }
}

int StopRequests() { return g_stops; }

void InstallStopHandlers() {
  // Made before the handlers are installed, so that they find a write end. Non-blocking also keeps
  // a handler from hanging on a full pipe.
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction stop {
  }, child{}, ignore{};
  stop.sa_handler = OnStop;
  child.sa_handler = OnChild;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&stop.sa_mask);
  sigemptyset(&child.sa_mask);
  sigemptyset(&ignore.sa_mask);
  stop.sa_flags = child.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &stop, nullptr);
  ::sigaction(SIGCHLD, &child, nullptr);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace tp::batch
