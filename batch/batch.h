#pragma once

// The whole batch run: what to convert, the clashes, the conversions and the summary.

#include <cstdint>
#include <functional>
#include <string>

#include "batch/confine.h"
#include "batch/options.h"

namespace tp::batch {

// The platform's part: where the default command lives, how to read a list and make folders.
struct Platform {
  std::string default_command;  // tintpress beside this program
  int cpus = 1;
  uint64_t memory = UINT64_MAX;  // the budget conversions share
  int out_fd = 1, err_fd = 2;
  bool err_is_terminal = false;
  // Confines the process to writing under DST, once the run knows its files and DST exists;
  // none where the platform cannot.
  std::function<void(const JobPaths& job)> confine;
};

// Returns the exit status: 0 when every image converted, 1 when any failed, 2 for a usage
// error or a clash, 130 after a stop request.
int RunBatch(const Options& options, const Platform& platform);

}  // namespace tp::batch
