#include <unistd.h>

#include <cerrno>

#include "tintpress/logger.h"

namespace tp {

std::tm LocalNow() {
  // localtime_r need not read the zone settings itself.
  static const bool zone_loaded = (tzset(), true);
  (void)zone_loaded;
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
