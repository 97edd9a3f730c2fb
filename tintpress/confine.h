#pragma once

#include <string>

namespace tp {

// What Confine put in force; what the system lacks stays false.
struct Confinement {
  bool system_calls = false;  // only the calls of a conversion pass (Linux: a seccomp filter)
  bool file_system = false;   // files open only where the output goes (Linux: Landlock)
  bool process = false;       // no child processes, no dynamic code (Windows: mitigations)
};

// Whether the process may be confined: not when a tool that runs inside it needs calls and
// files of its own (the sanitizers' runtime, valgrind).
bool ConfinementFits();

// Once the input is open and before its first byte is read, the process needs nothing more
// than to read and write what it holds open, to allocate memory, to tell the time, to create
// or truncate `output` (the name as typed) and to end. From here on it can do nothing else:
// no program started, no connection made, no other file opened, nothing written beside the
// output, no memory made executable. A refused call fails as the system's own refusal would,
// so the command reports it with its usual message. Best effort and silent: what the system
// lacks is left out. Whatever the C library reads lazily and only once (the time zone) is
// loaded first. Call once; there is no way back.
Confinement Confine(const std::string& output);

}  // namespace tp
