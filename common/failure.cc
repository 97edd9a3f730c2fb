#include "common/failure.h"

#include <cstdarg>
#include <cstdio>

namespace tp {

std::string TextOf(const char* format, ...) {
  // Most texts are short and fill the stack buffer; one with a name in it (a program or flag as
  // typed) may be of any length and is filled again at its size.
  char text[160];
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string out;
  if (n > 0 && size_t(n) < sizeof text) {
    out.assign(text, size_t(n));
  } else if (n > 0) {
    out.resize(size_t(n));
    std::vsnprintf(out.data(), out.size() + 1, format, again);
  }
  va_end(again);
  return out;
}

}  // namespace tp
