/*
 * Parses the options, fills in the Platform from this machine and hands both to RunBatch, whose
 * result is the exit status. When parsing yields no options, its texts are printed and its own
 * status returned.
 */
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <span>
#include <string>

#include "batch/batch.h"
#include "batch/confine.h"
#include "batch/cpus.h"
#include "batch/options.h"
#include "batch/peak.h"
#include "batch/runner.h"
#include "common/memory_system.h"

namespace {

// tintpress in the folder of this program's executable.
std::string CommandBeside(const char* argv0) {
  char self[PATH_MAX];
  // readlink adds no terminator, so the length it returns sets the string's end. If it fails,
  // argv[0] serves instead.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/tintpress";
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed =
      tp::batch::ParseOptions(std::span<const char* const>(argv, static_cast<size_t>(argc)));
  if (!parsed.options) {
    if (!parsed.out.empty()) [[maybe_unused]]
      auto n = ::write(1, parsed.out.data(), parsed.out.size());
    if (!parsed.err.empty()) [[maybe_unused]]
      auto n = ::write(2, parsed.err.data(), parsed.err.size());
    return parsed.status;
  }
  tp::batch::Platform p;
  p.default_command = CommandBeside(argc > 0 ? argv[0] : "tintpress-batch");
  p.cpus = tp::batch::UsableCpus();
  p.memory = tp::batch::SharedBudget(tp::ReadSystemMemoryBudget());
  p.err_is_terminal = ::isatty(2) == 1;
  // Takes the paths by value to add the tintpress beside this program, which a --command wrapper
  // may start in its turn.
  p.confine = [beside = p.default_command](tp::batch::JobPaths job) {
    std::string why;
    job.commands.push_back(beside);
    // Unconfined where the kernel cannot: the conversions still confine themselves.
    (void)tp::batch::ConfineToJob(job, &why);
  };
  // Installed before the run, so that a stop request is caught from its first step on.
  tp::batch::InstallStopHandlers();
  return tp::batch::RunBatch(*parsed.options, p);
}
