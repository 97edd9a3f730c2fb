#pragma once

#include <string>

#include "common/error.h"

namespace tp {

// What Confine put in force; what the system does not offer stays false.
struct Confinement {
  bool system_calls = false;  // only the calls of a conversion pass (Linux: a seccomp filter)
  bool file_system = false;   // files open only where the output goes (Linux: Landlock)
  bool process = false;       // no child processes, no dynamic code (Windows: mitigations)
};

// Whether the process may be confined: not when a tool that runs inside it needs calls and
// files of its own (the sanitizers' runtime, valgrind).
bool ConfinementFits();

// The first half, before the input is opened: loads what the C library reads lazily and only
// once (the time zone), wipes the environment from memory, closes every inherited descriptor
// the run does not need (the standard streams and whatever the two names refer to stay; a
// standard input that is neither becomes the null device), and builds what needs descriptors
// of its own. Done before the input opens so that a descriptor limit that leaves room for a
// conversion leaves room for this too. A failure is kept for Confine to report, so that the
// input's own errors come first.
void PrepareConfinement(const std::string& input, const std::string& output);

// Once the input is open and before its first byte is read: from here on the process can read
// and write what it holds open, allocate memory, tell the time, open `output` (through
// ConfinedOutputName) and end, nothing else. Every layer the system offers is put in force or
// the run is refused with an error saying which could not be; a layer the system does not
// offer (missing from the kernel, or refused by a container around the command) is left out.
// Call once, after PrepareConfinement; there is no way back.
Result<Confinement> Confine(const std::string& output);

// The one copy of the output's name that the confined process may pass to the system, or null
// when the process is not confined that way. It holds the same text as the name given.
const char* ConfinedOutputName();

}  // namespace tp
