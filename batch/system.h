#pragma once

// What the run needs of the operating system beside its children: this process's number,
// renaming over an existing file, removing one, and waiting for something to happen.

#include <string>
#include <vector>

#include "batch/child.h"

namespace tp::batch {

unsigned long ProcessId();
// Renames `from` to `to`, replacing a file there; false with the system's text otherwise.
bool RenameOver(const std::string& from, const std::string& to, std::string* why);
void RemoveFile(const std::string& path);
// Returns once a child may have ended or written, a stop request came, or `timeout_ms` passed.
void WaitForChildren(const std::vector<Child*>& children, int timeout_ms);

}  // namespace tp::batch
