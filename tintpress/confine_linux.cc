// Confinement on Linux, in two halves around the input's open. Before: the time zone loaded, the
// environment wiped, inherited descriptors closed, Landlock's ruleset built. After: the output's
// name copied where nothing can change it, no core dump, no new privileges, Landlock in force,
// then a seccomp filter of our own. All raw system calls, so the command needs no library beyond
// the C library and runs on kernels with either mechanism, both or neither; but a mechanism the
// kernel offers is in force or the run is refused.
#include "tintpress/confine_linux.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tintpress/command_texts.h"
#include "tintpress/confine.h"
#include "tintpress/logger.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#if defined(TP_SANITIZE) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define TP_SANITIZED 1
#endif
#endif

namespace tp {
namespace {

// What the first half leaves for the second.
struct Prepared {
  bool done = false;
  std::optional<Error> failure;  // reported once the input has opened
  int ruleset = -1;              // Landlock's, where the kernel offers it
};

Prepared& State() {
  static Prepared state;
  return state;
}

const char* confined_name = nullptr;

Status PrepareSteps(const std::string& input, const std::string& output, Prepared& state) {
  // The zone file can be read no more once confined; the stamps keep the zone read here, and
  // the environment that may name it goes right after.
  LoadLocalZone();
  linux_confine::WipeEnvironment();
  if (auto closed = linux_confine::CloseInheritedDescriptors(input, output); !closed) {
    return closed;
  }
  if (auto data = linux_confine::NoExecutableData(); !data) return data;
  if (linux_confine::LandlockOffered()) {
    auto ruleset = linux_confine::OutputRuleset(output);
    if (!ruleset) return std::unexpected(ruleset.error());
    state.ruleset = *ruleset;
  }
  return {};
}

}  // namespace

bool ConfinementFits() {
#if defined(TP_SANITIZED)
  // The sanitizers' runtime reads /proc, starts a symbolizer and traces threads on its own.
  return false;
#elif defined(RUNNING_ON_VALGRIND)
  // valgrind carries out the process's calls itself and knows neither seccomp nor Landlock.
  return RUNNING_ON_VALGRIND == 0;
#else
  return true;
#endif
}

void PrepareConfinement(const std::string& input, const std::string& output) {
  Prepared& state = State();
  state.done = true;
  if (auto prepared = PrepareSteps(input, output, state); !prepared) {
    state.failure = prepared.error();
  }
}

Result<Confinement> Confine(const std::string& output) {
  Prepared& state = State();
  if (!state.done) PrepareConfinement(output, output);
  if (state.failure) return std::unexpected(*state.failure);
  Confinement in_force;
  const bool filter = linux_confine::FilterOffered();
  linux_confine::FilterPlan plan;
  if (filter) {
    auto name = linux_confine::MapName(output);
    if (!name) return std::unexpected(name.error());
    plan.name = *name;
  }
  // A crash leaves no core file behind, wherever the working directory is.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Both layers need a process that can gain no privilege from here on, not even by a
  // set-user-ID program.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return std::unexpected(linux_confine::Failure(command::kWhatNoNewPrivileges, errno));
  }
  if (state.ruleset >= 0) {
    const bool restricted = ::syscall(SYS_landlock_restrict_self, state.ruleset, 0) == 0;
    const int err = errno;
    ::close(state.ruleset);
    state.ruleset = -1;
    if (!restricted) return std::unexpected(linux_confine::Failure(command::kWhatLandlock, err));
    in_force.file_system = true;
  }
  if (filter) {
    plan.output_fd = linux_confine::LowestFreeDescriptor();
    if (auto set = linux_confine::FilterSystemCalls(plan); !set)
      return std::unexpected(set.error());
    in_force.system_calls = true;
    confined_name = plan.name.name;
  }
  return in_force;
}

const char* ConfinedOutputName() { return confined_name; }

}  // namespace tp
