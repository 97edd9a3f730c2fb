#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/endian.h"
#include "common/error.h"
#include "input/lookahead.h"

namespace tp::png {

inline constexpr char kInvalidPrefix[] = "png: invalid format: ";
inline constexpr char kUnsupportedPrefix[] = "png: unsupported feature: ";

// The reader's two prefixes are put in front here and nowhere else. A wrapped error keeps its
// cause's kind, so an input that ends inside the data stays kEndOfData under the prefix.
inline std::unexpected<Error> FailInvalid(Error cause) {
  cause.text.insert(0, kInvalidPrefix);
  return Fail(std::move(cause));
}
inline std::unexpected<Error> FailInvalid(std::string what) {
  return FailInvalid(Error::Of(Error::Kind::kInvalid, std::move(what)));
}
inline std::unexpected<Error> FailUnsupported(const std::string& what) {
  return Fail(Error::Kind::kUnsupported, kUnsupportedPrefix + what);
}
// A picture more than can be held reads as an unsupported feature too.
inline std::unexpected<Error> FailTooLarge(const std::string& what) {
  return Fail(Error::Kind::kTooLarge, kUnsupportedPrefix + what);
}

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
