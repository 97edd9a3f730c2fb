/*
 * Chunk CRCs run through zlib's crc32: the type's CRC is the starting value that each piece of
 * data then extends.
 */
#include "common/png_format.h"

#include <zlib.h>

#include <algorithm>

#include "common/endian.h"

namespace tp::png {

uint32_t ChunkTypeCrc(uint32_t type) {
  uint8_t b[4];
  // The CRC must take the letters in file order, first letter first.
  StoreBe32(b, type);
  return UpdateCrc(uint32_t(crc32(0, nullptr, 0)), b);
}

uint32_t UpdateCrc(uint32_t crc, std::span<const uint8_t> data) {
  while (!data.empty()) {
    const size_t n = std::min(data.size(), kZlibMaxCall);
    crc = uint32_t(crc32(crc, data.data(), uInt(n)));
    data = data.subspan(n);
  }
  return crc;
}

}  // namespace tp::png
