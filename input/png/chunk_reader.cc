/*
 * Reads chunk headers and stored CRCs as big-endian numbers and passes over unwanted chunks while
 * still verifying them.
 */
#include "input/png/chunk_reader.h"

#include <array>
#include <span>

#include "input/png/png_limits.h"

namespace tp::png {

Result<ChunkHeader> ReadChunkHeader(LookaheadStream& in) {
  std::array<uint8_t, 8> b;
  if (auto s = in.ReadFull(b); !s) return std::unexpected(s.error());
  return ChunkHeader{LoadBe32(b.data()), LoadBe32(b.data() + 4)};
}

Status CheckCrc(LookaheadStream& in, uint32_t crc) {
  std::array<uint8_t, 4> b;
  if (auto s = in.ReadFull(b); !s) return s;
  if (LoadBe32(b.data()) != crc) return kPngFailure.Invalid(kInvalidChecksum);
  return {};
}

Status SkipChunk(LookaheadStream& in, const ChunkHeader& h) {
  // The length is refused before any data is consumed.
  if (h.length > kMaxChunkLength) return kPngFailure.Invalid(TextOf(kBadChunkLength, h.length));
  uint32_t crc = ChunkTypeCrc(h.type);
  std::array<uint8_t, kReadPiece> piece;
  for (uint32_t left = h.length; left > 0;) {
    size_t n = std::min<size_t>(left, piece.size());
    // ReadFull either fills the whole piece or fails, so the CRC never takes in stale bytes of the
    // array.
    if (auto s = in.ReadFull(std::span(piece.data(), n)); !s) return s;
    crc = UpdateCrc(crc, std::span(piece.data(), n));
    left -= uint32_t(n);
  }
  // The stream now stands at the stored CRC. An empty chunk skips the loop and is compared with
  // the CRC of its type alone.
  return CheckCrc(in, crc);
}

}  // namespace tp::png
