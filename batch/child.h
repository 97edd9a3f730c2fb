#pragma once

// One conversion's process: the command started with the input and a temporary output name,
// its standard error collected, its end told apart (exit status, signal).

#include <chrono>
#include <string>
#include <vector>

#include "common/error.h"

namespace tp::batch {

struct ChildEnd {
  bool exited = false;
  int status = 0;  // the exit status, or the signal that ended the process
};

class Child {
 public:
  // Starts `program` with `args` (argv[0] is the program), standard input and output on the
  // null device, standard error into a pipe this process reads.
  static Result<Child> Start(const std::string& program, const std::vector<std::string>& args);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int id() const { return id_; }
  // The read end of the standard error pipe, or -1 once it has ended.
  int err_fd() const { return err_fd_; }
  // Reads what the pipe holds now without waiting; closes it at its end. Keeps at most 64 KiB.
  void ReadErr();
  const std::string& err() const { return err_; }
  // Sends a signal (a stop request, then a kill).
  void Signal(int sig) const;
  // Whether the process has ended, and how; reaps it. Waits when `block`.
  bool Reap(bool block, ChildEnd* end);

 private:
  Child(int id, int err_fd) : id_(id), err_fd_(err_fd) {}
  void CloseErr();

  int id_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  std::string err_;
};

}  // namespace tp::batch
