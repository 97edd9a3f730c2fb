#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "common/endian.h"
#include "common/error.h"
#include "common/png_format.h"
#include "input/lookahead.h"
#include "input/png/png_texts.h"

namespace tp::png {

// Chunk data is read at most this many bytes at a time, skipped chunks and image data alike.
inline constexpr size_t kReadPiece = 4096;

struct ChunkHeader {
  uint32_t length = 0;
  uint32_t type = 0;
};

// The 8-byte length and type; "unexpected EOF" when the input ends inside it.
Result<ChunkHeader> ReadChunkHeader(LookaheadStream& in);

// Reads the stored 4-byte CRC and compares it with `crc`.
Status CheckCrc(LookaheadStream& in, uint32_t crc);

// Reads a chunk's data in small pieces, only to check its CRC.
Status SkipChunk(LookaheadStream& in, const ChunkHeader& h);

}  // namespace tp::png
