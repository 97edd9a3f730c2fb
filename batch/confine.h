#pragma once

// The batch process confined to its job once it knows its files: it makes, writes, renames and
// removes nothing anywhere but under DST (and writes the null device its conversions write
// to); it reads only under SRC and DST and what a conversion needs of the system (programs and
// libraries, /etc, /proc, /sys, /dev); it starts only the command and the system's programs (a
// --command may be a script); on newer kernels it makes no TCP connection. The conversions
// inherit this, a --command wrapper too, and the command confines itself further. Given a list
// of files instead of SRC, reading stays open, since the list may name files anywhere. What the
// kernel does not offer is left out, never a reason to stop.

#include <string>
#include <vector>

namespace tp::batch {

struct JobPaths {
  std::string src;  // empty for a list of files
  std::string dst;
  std::vector<std::string> commands;  // the command, and the tintpress beside this program
  std::vector<std::string> linked;    // inputs that are links, read wherever they lead
};

// True when the process is now confined; `why` says what was not.
bool ConfineToJob(const JobPaths& job, std::string* why);

}  // namespace tp::batch
