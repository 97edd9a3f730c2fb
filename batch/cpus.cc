/*
 * Turns a CPU quota into a whole number of processors; QuotaCpusOf parses the text form and leaves
 * the arithmetic and the range checks to QuotaCpus.
 */
#include "batch/cpus.h"

#include <charconv>
#include <string>

namespace tp::batch {

std::optional<int> QuotaCpus(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  // Rounds up: 150000 per 100000 gives 249999 / 100000 = 2. The result is held between 1 and
  // 1048576, which fits an int.
  const long long cpus = (quota + period - 1) / period;
  return static_cast<int>(cpus < 1 ? 1 : cpus > 1 << 20 ? 1 << 20 : cpus);
}

std::optional<int> QuotaCpusOf(std::string_view cpu_max) {
  const size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  long long quota = 0, period = 0;
  const std::string_view q = cpu_max.substr(0, space);
  std::string_view p = cpu_max.substr(space + 1);
  while (!p.empty() && (p.back() == '\n' || p.back() == ' ')) p.remove_suffix(1);
  // The whole word must be a number, so "max" ends here as no quota.
  if (std::from_chars(q.data(), q.data() + q.size(), quota).ptr != q.data() + q.size()) {
    return std::nullopt;
  }
  if (std::from_chars(p.data(), p.data() + p.size(), period).ptr != p.data() + p.size()) {
    return std::nullopt;
  }
  return QuotaCpus(quota, period);
}

}  // namespace tp::batch
