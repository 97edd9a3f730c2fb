#pragma once

#include <cstddef>
#include <cstdint>

// The PNG reader's limits, each beside what it guards.
namespace tp::png {

// Width x height at or above this is refused as "dimension overflow": the pixel count, and the
// byte counts made from it, then stay far inside 64 bits.
inline constexpr int64_t kMaxPixels = int64_t{1} << 60;

// A skipped chunk longer than this gives "Bad chunk length: N", the format's own limit.
inline constexpr uint32_t kMaxChunkLength = 0x7fffffffu;

// IHDR, PLTE and tRNS are read whole into one buffer: 256 palette entries of 3 bytes at most.
inline constexpr size_t kMaxSmallChunk = 768;

// Chunk data is read at most this many bytes at a time, skipped chunks and image data alike.
inline constexpr size_t kReadPiece = 4096;

// Decompressed bytes decoded ahead of narrow rows, saving an inflater call per row.
inline constexpr size_t kStagedBytes = 16384;

// The most one inflater call may write: the decompressors count in 32 bits.
inline constexpr size_t kMaxInflateRoom = size_t{1} << 30;

}  // namespace tp::png
