#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "tintpress/logger.h"

namespace tp {

namespace {
std::atomic<bool> zone_loaded{false};
}

void LoadLocalZone() {
  ::tzset();
  zone_loaded = true;
}

std::tm LocalNow() {
  // No tzset once a zone is loaded: each looks at the zone file again and, when it was replaced,
  // loads the new one, or falls back to UTC when it can no longer be opened (confined).
  // localtime_r, unlike localtime, does neither.
  if (!zone_loaded) LoadLocalZone();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

void Logger::WriteOnce(std::string_view text) {
  while (::write(fd_, text.data(), text.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace tp
