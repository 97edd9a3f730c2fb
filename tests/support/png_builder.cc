/*
 * Assembles PNG files as byte vectors: Chunk frames a type and its data, the chunk helpers build
 * on it, and Png joins finished chunks behind the signature. MakePng runs that whole path from
 * bare pixel rows, while FixChunkCrcs works in place on a file that a test has edited.
 */
#include "png_builder.h"

#include <zlib.h>

namespace tp::test {
namespace {

// The CRC of a chunk's type and data, which stand together at `p`.
uint32_t ChunkCrc(const uint8_t* p, size_t data_size) {
  return uint32_t(crc32(crc32(0, nullptr, 0), p, uInt(4 + data_size)));
}

}  // namespace

Bytes Chunk(std::string_view type, const Bytes& data) {
  Bytes b;
  b.reserve(12 + data.size());
  PutBe32(b, uint32_t(data.size()));
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length, hence the 4 bytes skipped.
  PutBe32(b, ChunkCrc(b.data() + 4, data.size()));
  return b;
}

Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type, uint8_t interlace,
           uint8_t compression, uint8_t filter) {
  Bytes d;
  PutBe32(d, width);
  PutBe32(d, height);
  d.insert(d.end(), {depth, color_type, compression, filter, interlace});
  return d;
}

Bytes IhdrChunk(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
                uint8_t interlace) {
  return Chunk("IHDR", Ihdr(width, height, depth, color_type, interlace));
}

Bytes IendChunk() { return Chunk("IEND", {}); }

Bytes Png(const std::vector<Bytes>& chunks) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

Bytes Zlib(const Bytes& raw, int level) {
  // The worst-case size goes in as the buffer's capacity; compress2 sets n to the bytes used, and
  // the resize drops the rest.
  uLongf n = compressBound(uLong(raw.size()));
  Bytes out(n);
  compress2(out.data(), &n, raw.data(), uLong(raw.size()), level);
  out.resize(n);
  return out;
}

Bytes MakePng(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t color_type,
              const Bytes& pixels, const Bytes& plte, const Bytes& trns) {
  std::vector<Bytes> chunks = {IhdrChunk(width, height, bit_depth, color_type)};
  if (!plte.empty()) chunks.push_back(Chunk("PLTE", plte));
  if (!trns.empty()) chunks.push_back(Chunk("tRNS", trns));
  Bytes raw;
  // Taken from the data, so packed depths need no arithmetic: 6 bytes over 3 rows give 2 each. A
  // zero height must not divide.
  const size_t row_bytes = height ? pixels.size() / height : 0;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + y * row_bytes, pixels.begin() + (y + 1) * row_bytes);
  }
  chunks.push_back(Chunk("IDAT", Zlib(raw, Z_DEFAULT_COMPRESSION)));
  chunks.push_back(IendChunk());
  return Png(chunks);
}

void FixChunkCrcs(Bytes& file) {
  size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const uint32_t len = ReadBE32(&file[pos]);
    // The loop condition keeps this subtraction from wrapping, and a huge len cannot overflow a
    // sum.
    if (len > file.size() - pos - 12) break;
    const uint32_t crc = ChunkCrc(&file[pos + 4], len);
    for (int i = 0; i < 4; ++i) file[pos + 8 + len + i] = uint8_t(crc >> (24 - 8 * i));
    pos += 12 + len;
  }
}

}  // namespace tp::test
