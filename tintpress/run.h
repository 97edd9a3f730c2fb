#pragma once

#include <span>

#include "tintpress/file.h"
#include "tintpress/logger.h"

namespace tp {

// The whole command: parses argv (argv[0] is the program name), converts the input file named
// by the first operand into an RGBA PNG in the second, and returns the process exit status:
// 0 on success or a help request, 2 for a rejected option word, 1 after a fatal line.
int Run(std::span<const char* const> argv, FileSystem& files, Logger& log);

}  // namespace tp
