#pragma once

#include <cstddef>
#include <cstdint>

namespace tp {

// The Adler-32 of a zlib stream's data, continued from `adler` (1 for a new stream). The PNG
// reader checks inflated image data with it and the writer closes its streams with it.
uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size);

}  // namespace tp
