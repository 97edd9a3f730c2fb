#pragma once

// The mechanisms behind Confine on Linux, each in a file of its own: what the process holds
// (confine_process.cc), Landlock for the file system (confine_landlock.cc), a seccomp filter for
// the system calls (confine_seccomp.cc). Each says why it failed in the command's own words
// (command_texts.h) followed by the system's text.

#include <cstdint>
#include <string>

#include "common/error.h"

namespace tp::linux_confine {

// "<what>: <the system's text for err>", a confinement failure.
Error Failure(const char* what, int err);

// --- confine_process.cc
// Overwrites every environment string in memory and empties the environment.
void WipeEnvironment();
// Closes every descriptor from 3 up that is neither what `input` nor what `output` names
// refers to (a /dev/fd/N name, say), and puts the null device on a standard input that is
// neither.
Status CloseInheritedDescriptors(const std::string& input, const std::string& output);
// Where a personality makes readable memory executable (READ_IMPLIES_EXEC, which 64-bit ARM
// keeps across exec), drops it and takes execution away from every writable mapping.
Status NoExecutableData();

// The output's name copied into a mapping of its own, read only and low in the address space:
// the filter lets the output's calls through only for that address, and lets no memory call
// reach below `end`, so the copy can be neither changed, unmapped nor remapped.
struct NamePage {
  const char* name = nullptr;
  uint64_t end = 0;
};
Result<NamePage> MapName(const std::string& output);

// The lowest descriptor number not in use: the one the output's open will take.
int LowestFreeDescriptor();

// --- confine_landlock.cc
// Whether the kernel offers Landlock: not where it lacks it or a container refuses its calls.
bool LandlockOffered();
// A ruleset under which nothing but the output's open can reach a file, as a descriptor (the
// caller closes it). The rule for the output is the one thing it grants; where no rule can name
// the output (a pipe, which Landlock leaves alone) the ruleset stays without it.
Result<int> OutputRuleset(const std::string& output);

// The directory in which `open(output, O_CREAT)` would make a new file, as a descriptor opened
// with O_PATH (the caller closes it); -1 when the name leads to something that exists or cannot
// be followed, or an error when the system could not say (out of descriptors or memory). Walks
// the trailing symbolic links as the kernel does, relative to the descriptors of the
// directories they lie in, so no joined name can grow past PATH_MAX.
Result<int> CreationDirectory(const std::string& output);

// --- confine_seccomp.cc
// Whether the kernel takes seccomp filters from this process.
bool FilterOffered();
// What the filter lets through beyond the calls of a conversion.
struct FilterPlan {
  NamePage name;       // the output's name: the only path openat and newfstatat may see
  int output_fd = -1;  // the descriptor the output's open will take: ftruncate's only one
};
// Installs the filter; an error where one is written for this processor and the kernel takes
// none. Needs no_new_privs set.
Status FilterSystemCalls(const FilterPlan& plan);

}  // namespace tp::linux_confine
