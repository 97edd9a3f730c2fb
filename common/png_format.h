#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// What the PNG reader and the PNG writer share of the format: the signature, the header's
// colour types, the row filter types, chunk types, the CRC a chunk ends with and the zlib
// stream the image data is.
namespace tp::png {

inline constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};

inline std::span<const uint8_t> SignatureBytes() {
  return {reinterpret_cast<const uint8_t*>(kSignature.data()), kSignature.size()};
}

// The colour types an IHDR names.
enum ColorType : uint8_t {
  kGray = 0,
  kTruecolor = 2,
  kIndexed = 3,
  kGrayAlpha = 4,
  kTruecolorAlpha = 6,
};

// The filter type that starts every row of filter method 0.
enum class RowFilter : uint8_t {
  kNone = 0,
  kSub = 1,
  kUp = 2,
  kAverage = 3,
  kPaeth = 4,
};
inline constexpr uint8_t kRowFilterCount = 5;

// IHDR's data: width, height, bit depth, colour type, compression, filter and interlace methods.
inline constexpr uint32_t kIhdrLength = 13;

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

// The zlib header in front of the image data: deflate with a 32 KiB window, default level.
inline constexpr uint8_t kZlibHeader[2] = {0x78, 0x9c};
// The header's low four bits name the method (8, deflate); the high four the window, at most 7
// (a 32 KiB window).
inline constexpr uint8_t kZlibDeflate = 8;
inline constexpr uint8_t kZlibMaxWindow = 7;

// The most bytes one call into zlib or an inflater is given or asked for: they count in 32 bits.
// Longer spans go in pieces of this size.
inline constexpr size_t kZlibMaxCall = size_t{1} << 30;

// DEFLATE's length and distance codes: their base values and extra bits, for the reader's
// inflater and the writer's encoder alike.
inline constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

}  // namespace tp::png
