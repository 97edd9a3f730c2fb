/*
 * Builds time-stamped lines and passes them, or raw text, to the platform's WriteOnce while
 * holding one mutex, so calls on one Logger never overlap.
 */
#include "tintpress/logger.h"

#include <cstdio>

namespace tp {

std::string StampedLine(const std::tm& when, std::string_view message) {
  char stamp[64];
  int n = std::snprintf(stamp, sizeof stamp, "%04lld/%02d/%02d %02d:%02d:%02d ",
                        static_cast<long long>(when.tm_year) + 1900, when.tm_mon + 1, when.tm_mday,
                        when.tm_hour, when.tm_min, when.tm_sec);
  std::string line(stamp, n > 0 ? static_cast<size_t>(n) : 0);
  line.append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  return line;
}

// The clock is read under the lock, so stamps are taken in the order the lines go out.
void Logger::Print(std::string_view message) {
  std::lock_guard lock(mu_);
  WriteOnce(StampedLine(clock_(), message));
}

void Logger::Raw(std::string_view text) {
  std::lock_guard lock(mu_);
  WriteOnce(text);
}

}  // namespace tp
