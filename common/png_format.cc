#include "common/png_format.h"

#include <zlib.h>

#include <algorithm>

#include "common/endian.h"

namespace tp::png {

uint32_t ChunkTypeCrc(uint32_t type) {
  uint8_t b[4];
  StoreBe32(b, type);
  return UpdateCrc(uint32_t(crc32(0, nullptr, 0)), b);
}

uint32_t UpdateCrc(uint32_t crc, std::span<const uint8_t> data) {
  // zlib counts lengths in 32 bits: a longer span goes in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  while (!data.empty()) {
    const size_t n = std::min(data.size(), kPiece);
    crc = uint32_t(crc32(crc, data.data(), uInt(n)));
    data = data.subspan(n);
  }
  return crc;
}

}  // namespace tp::png
