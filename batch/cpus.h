#pragma once

// How many processors this process may keep busy: those its affinity mask allows, fewer where
// a control group's CPU quota allows fewer.

#include <optional>
#include <string_view>

namespace tp::batch {

// The processors a quota of `quota` per `period` keeps busy, rounded up; nullopt for no quota.
// cgroup v2's cpu.max reads "max 100000" or "200000 100000"; v1 gives the two numbers apart,
// -1 for no quota.
std::optional<int> QuotaCpus(long long quota, long long period);
std::optional<int> QuotaCpusOf(std::string_view cpu_max);

// At least 1.
int UsableCpus();

}  // namespace tp::batch
