/*
 * Reads the framing of chunks and checks their CRC, which covers the type bytes and then the data.
 * A CRC starts with TypeCrc, grows through UpdateCrc and ends in CheckCrc, which needs the stream
 * to stand right after the data.
 */
#include "input/png/chunk.h"

#include <zlib.h>

#include <array>
#include <span>

namespace tp::png {

Result<ChunkHeader> ReadChunkHeader(LookaheadStream& in) {
  std::array<uint8_t, 8> b;
  if (auto s = in.ReadFull(b); !s) return std::unexpected(s.error());
  return ChunkHeader{LoadBe32(b.data()), LoadBe32(b.data() + 4)};
}

// The high byte goes first, the order in which the type stood in the stream.
uint32_t TypeCrc(uint32_t type) {
  const uint8_t b[4] = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8),
                        uint8_t(type)};
  return UpdateCrc(crc32(0, nullptr, 0), b, 4);
}

// The result can be passed back in as crc, so data fed in pieces gives the same value as in one
// call; n of 0 returns crc unchanged.
uint32_t UpdateCrc(uint32_t crc, const uint8_t* data, size_t n) {
  // zlib takes the length as uInt; pieces here never exceed 4096 bytes, but stay safe.
  while (n > 0) {
    uInt piece = n > (1u << 30) ? (1u << 30) : uInt(n);
    crc = uint32_t(crc32(crc, data, piece));
    data += piece;
    n -= piece;
  }
  return crc;
}

Status CheckCrc(LookaheadStream& in, uint32_t crc) {
  std::array<uint8_t, 4> b;
  if (auto s = in.ReadFull(b); !s) return s;
  if (LoadBe32(b.data()) != crc) return kPngFailure.Invalid(kInvalidChecksum);
  return {};
}

Status SkipChunk(LookaheadStream& in, const ChunkHeader& h) {
  if (h.length > 0x7fffffffu) return kPngFailure.Invalid(TextOf(kBadChunkLength, h.length));
  uint32_t crc = TypeCrc(h.type);
  std::array<uint8_t, 4096> piece;
  // A length of 5000 is read as 4096 and then 904 bytes.
  for (uint32_t left = h.length; left > 0;) {
    size_t n = std::min<size_t>(left, piece.size());
    if (auto s = in.ReadFull(std::span(piece.data(), n)); !s) return s;
    crc = UpdateCrc(crc, piece.data(), n);
    left -= uint32_t(n);
  }
  return CheckCrc(in, crc);
}

}  // namespace tp::png
