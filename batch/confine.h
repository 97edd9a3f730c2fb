#pragma once

// The batch process confined to its job once it knows its files: it makes, writes, renames and
// removes nothing anywhere but under DST (and writes the null device its conversions write
// to). The conversions inherit this, a --command wrapper too, and the command confines itself
// further. Reading stays open: the list of files is already read, but the command reads its
// input and the system's memory figures. Starting programs stays open too, since a --command
// may be a script. What the kernel does not offer is left out, never a reason to stop.

#include <string>

namespace tp::batch {

// True when the process is now confined; `why` says what was not.
bool ConfineToJob(const std::string& dst, std::string* why);

}  // namespace tp::batch
