#pragma once

#include <cstdint>

// The JPEG reader's limits, each beside what it guards. Beyond these, memory is what limits a
// picture: every store is checked against the process's budget (common/memory.h) and refused
// as "image too large".
namespace tp::jpeg {

// A progressive component's coefficient store above this many bytes is refused as too large,
// so that the stores and nonzero masks of four components add up without overflow.
inline constexpr uint64_t kMaxCoefficientStore = SIZE_MAX / 8;

}  // namespace tp::jpeg
