/*
 * Starts a conversion with posix_spawn and follows it through a pid and a non-blocking pipe. The
 * owner calls ReadErr while the process runs, so that the pipe does not fill up, and Reap to learn
 * how it ended. Reap takes what the pipe still holds and closes it, and from then on reaped_ keeps
 * the pid from being used again.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "batch/child.h"

extern char** environ;

namespace tp::batch {
namespace {

constexpr size_t kMaxErr = 64 << 10;

// The child starts with the default handling of every signal the batch catches, and none
// blocked: the command must end on a stop request as it would from a shell.
bool SetUpAttributes(posix_spawnattr_t* attr) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  // The mask and the default signals take effect only with the two flags set.
  return posix_spawnattr_init(attr) == 0 && posix_spawnattr_setsigmask(attr, &none) == 0 &&
         posix_spawnattr_setsigdefault(attr, &defaults) == 0 &&
         posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

// The copy that dup2 makes on descriptor 2 lacks the close-on-exec flag, so it outlives the exec
// while the pipe's own descriptors close.
bool SetUpFiles(posix_spawn_file_actions_t* files, int err_write) {
  return posix_spawn_file_actions_init(files) == 0 &&
         posix_spawn_file_actions_addopen(files, 0, "/dev/null", O_RDONLY, 0) == 0 &&
         posix_spawn_file_actions_addopen(files, 1, "/dev/null", O_WRONLY, 0) == 0 &&
         posix_spawn_file_actions_adddup2(files, err_write, 2) == 0;
}

}  // namespace

Result<Child> Child::Start(const std::string& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  // Close-on-exec keeps the pipe out of children started later; one holding the write end would
  // delay the end of file here.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Fail(Error::Kind::kIo, std::strerror(errno));
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t files;
  // Stands as the error if the set-up fails before anything is spawned.
  int rc = EINVAL;
  pid_t pid = -1;
  if (SetUpAttributes(&attr) && SetUpFiles(&files, pipe_fds[1])) {
    rc = posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return Fail(Error::Kind::kIo, std::strerror(rc));
  }
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  return Child(pid, pipe_fds[0]);
}

Child::~Child() {
  CloseErr();
  // A child still running when its owner goes is stopped and reaped, never left behind.
  if (id_ > 0 && !reaped_) {
    ::kill(static_cast<pid_t>(id_), SIGKILL);
    ::waitpid(static_cast<pid_t>(id_), nullptr, 0);
  }
}

void Child::CloseErr() {
  if (err_fd_ >= 0) ::close(err_fd_);
  err_fd_ = -1;
}

void Child::ReadErr() {
  char buf[4096];
  while (err_fd_ >= 0) {
    const ssize_t n = ::read(err_fd_, buf, sizeof buf);
    if (n > 0) {
      // Past 64 KiB the bytes are still read but dropped, or the child would block on a full pipe.
      // With 65000 bytes kept, a read of 4096 adds 536.
      if (err_.size() < kMaxErr) err_.append(buf, std::min<size_t>(n, kMaxErr - err_.size()));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing to read for now; end of file and other errors fall through and close the pipe.
    if (n < 0 && errno == EAGAIN) return;
    CloseErr();
  }
}

void Child::Stop(bool force) const {
  // Once reaped, the pid may belong to another process.
  if (id_ > 0 && !reaped_) ::kill(static_cast<pid_t>(id_), force ? SIGKILL : SIGTERM);
}

std::string EndedHow(const ChildEnd& end) {
  const char* name = ::strsignal(end.status);
  return "ended by signal " + std::to_string(end.status) + " (" + (name ? name : "?") + ")";
}

bool Child::Reap(bool block, ChildEnd* end) {
  if (reaped_) return true;
  int ws = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(id_), &ws, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // Only the non-blocking call gives 0: the child is still running.
  if (r == 0) return false;
  reaped_ = true;
  ReadErr();
  // What a grandchild still holds open is not waited for.
  CloseErr();
  // waitpid failed, so there is no status and end stays as the caller set it.
  if (r < 0) return true;
  end->exited = WIFEXITED(ws);
  end->status = end->exited ? WEXITSTATUS(ws) : WTERMSIG(ws);
  end->killed = !end->exited && end->status == SIGKILL;
  return true;
}

}  // namespace tp::batch
