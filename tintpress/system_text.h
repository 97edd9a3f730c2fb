#pragma once

#include <cstdint>
#include <string>

namespace tp {

// The platform's own text for one of its error codes (errno values on POSIX systems, system
// error codes on Windows), as it goes into "open <name>: <text>" and the like.
std::string SystemErrorText(uint32_t code);

}  // namespace tp
