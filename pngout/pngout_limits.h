#pragma once

#include <cstdint>

// The PNG writer's limit, beside the readers' own: bounds past it are refused before anything
// is written.
namespace tp::pngout {

// A width or height at or above this has no IHDR form (its fields are 32 bits).
inline constexpr int64_t kMaxDimension = int64_t{1} << 32;

}  // namespace tp::pngout
