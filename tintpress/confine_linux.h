#pragma once

// The two mechanisms behind Confine on Linux, each in a file of its own: Landlock for the file
// system (confine_landlock.cc), a seccomp filter for the system calls (confine_seccomp.cc).

#include <string>

namespace tp::linux_confine {

// A Landlock ruleset under which nothing but the output's open can reach a file, as a
// descriptor (the caller closes it). The rule for the output is the one thing it grants; where
// no rule can name the output (a pipe, which Landlock leaves alone) the ruleset stays without
// it. -1 where the kernel has no Landlock, or should it fail to add a rule it could (out of
// memory): then the layer is left out rather than refuse the output.
int OutputRuleset(const std::string& output);

// The directory in which `open(output, O_CREAT)` would make a new file, as a descriptor opened
// with O_PATH (the caller closes it), or -1 when the name leads to something that exists or
// cannot be followed. Walks the trailing symbolic links as the kernel does, relative to the
// descriptors of the directories they lie in, so no joined name can grow past PATH_MAX.
int CreationDirectory(const std::string& output);

// Installs the filter that lets only a conversion's calls through; false where none is written
// for this processor or the kernel takes none. Needs no_new_privs set.
bool FilterSystemCalls();

}  // namespace tp::linux_confine
