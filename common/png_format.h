#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// What the PNG reader and the PNG writer share of the format: the signature, chunk types and
// the CRC a chunk ends with.
namespace tp::png {

inline constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};

inline std::span<const uint8_t> SignatureBytes() {
  return {reinterpret_cast<const uint8_t*>(kSignature.data()), kSignature.size()};
}

// A chunk type as the 32-bit big-endian number its four letters make.
constexpr uint32_t ChunkType(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}
inline constexpr uint32_t kIHDR = ChunkType("IHDR");
inline constexpr uint32_t kPLTE = ChunkType("PLTE");
inline constexpr uint32_t kTRNS = ChunkType("tRNS");
inline constexpr uint32_t kIDAT = ChunkType("IDAT");
inline constexpr uint32_t kIEND = ChunkType("IEND");

// A chunk's CRC covers its type and data: the CRC of the type bytes alone, then each piece of
// data added in turn, of any length.
uint32_t ChunkTypeCrc(uint32_t type);
uint32_t UpdateCrc(uint32_t crc, std::span<const uint8_t> data);

}  // namespace tp::png
