#pragma once

#include <cstdint>

// The PNG reader's limits, each beside what it guards: what goes past one is refused. The
// sizes of its buffers, which refuse nothing, live where the buffers are.
namespace tp::png {

// Width x height at or above this is refused as "dimension overflow": the pixel count, and the
// byte counts made from it, then stay far inside 64 bits.
inline constexpr int64_t kMaxPixels = int64_t{1} << 60;

// A skipped chunk longer than this gives "Bad chunk length: N", the format's own limit.
inline constexpr uint32_t kMaxChunkLength = 0x7fffffffu;

}  // namespace tp::png
