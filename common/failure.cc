#include "common/failure.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace tp {

std::string TextOf(const char* format, ...) {
  // Every text with a number in it is short; the longest fills a few dozen bytes.
  char text[160];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return std::string(text, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof text - 1));
}

}  // namespace tp
