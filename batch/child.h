#pragma once

// One conversion's process: the command started with the input and a temporary output name,
// its standard error collected, its end told apart (exit status, signal).

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace tp::batch {

struct ChildEnd {
  bool exited = false;
  int status = 0;       // the exit status, or what ended the process (a signal, an exception)
  bool killed = false;  // ended by a kill it could not refuse (the kernel's out-of-memory one)
};

// How a process that did not exit ended: "ended by signal 11 (Segmentation fault)".
std::string EndedHow(const ChildEnd& end);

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

  intptr_t id() const { return id_; }
  // The read end of the standard error pipe, or -1 once it has ended.
  int err_fd() const { return err_fd_; }
  // Reads what the pipe holds now without waiting; closes it at its end. Keeps at most 64 KiB.
  void ReadErr();
  const std::string& err() const { return err_; }
  // Asks the process to stop, or with `force` ends it.
  void Stop(bool force) const;
  // Whether the process has ended, and how; reaps it. Waits when `block`.
  bool Reap(bool block, ChildEnd* end);

 private:
  Child(intptr_t id, int err_fd) : id_(id), err_fd_(err_fd) {}
  void CloseErr();

  intptr_t id_ = -1;  // the process id; on Windows its handle
  int err_fd_ = -1;   // on Windows a C descriptor over the pipe's handle
  bool reaped_ = false;
  std::string err_;
};

}  // namespace tp::batch
