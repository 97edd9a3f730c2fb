// Confinement on Linux: Landlock rules for the file system (confine_landlock.cc), then a seccomp
// filter of our own for the system calls (confine_seccomp.cc). Both are raw system calls, so the
// command needs no library beyond the C library and runs on kernels with either, both or
// neither.
#include "tintpress/confine_linux.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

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

Confinement Confine(const std::string& output) {
  Confinement in_force;
  // The zone file can be read no more once confined; the stamps keep the zone read here.
  LoadLocalZone();
  // Landlock's rules need the output's paths opened, which the filter then refuses.
  const int ruleset = linux_confine::OutputRuleset(output);
  // Both need a process that can gain no privilege from here on, not even by a set-user-ID
  // program; and without it nothing of either is set up.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    if (ruleset >= 0) ::close(ruleset);
    return in_force;
  }
  if (ruleset >= 0) {
    in_force.file_system = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
  }
  in_force.system_calls = linux_confine::FilterSystemCalls();
  return in_force;
}

}  // namespace tp
