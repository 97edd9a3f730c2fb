#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/endian.h"
#include "common/error.h"
#include "input/lookahead.h"
#include "input/png/png_texts.h"

namespace tp::png {

constexpr uint32_t ChunkType(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}
inline constexpr uint32_t kIHDR = ChunkType("IHDR");
inline constexpr uint32_t kPLTE = ChunkType("PLTE");
inline constexpr uint32_t kTRNS = ChunkType("tRNS");
inline constexpr uint32_t kIDAT = ChunkType("IDAT");
inline constexpr uint32_t kIEND = ChunkType("IEND");

struct ChunkHeader {
  uint32_t length = 0;
  uint32_t type = 0;
};

// The 8-byte length and type; "unexpected EOF" when the input ends inside it.
Result<ChunkHeader> ReadChunkHeader(LookaheadStream& in);

// The CRC of a chunk before any data: the type bytes alone.
uint32_t TypeCrc(uint32_t type);
uint32_t UpdateCrc(uint32_t crc, const uint8_t* data, size_t n);

// Reads the stored 4-byte CRC and compares it with `crc`.
Status CheckCrc(LookaheadStream& in, uint32_t crc);

// Reads a chunk's data in small pieces, only to check its CRC.
Status SkipChunk(LookaheadStream& in, const ChunkHeader& h);

}  // namespace tp::png
