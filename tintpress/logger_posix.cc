#include <unistd.h>

#include <cerrno>

#include "tintpress/logger.h"

namespace tp {

void LoadLocalZone() {
  // Once only: every tzset looks at the zone file again and, when it was replaced, loads the new
  // one, or falls back to UTC when it can no longer be opened (confined). localtime_r, unlike
  // localtime, does neither once a zone is loaded.
  static const bool loaded = (tzset(), true);
  (void)loaded;
}

std::tm LocalNow() {
  LoadLocalZone();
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
