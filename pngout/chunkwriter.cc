#include "pngout/chunkwriter.h"

#include <zlib.h>

#include <climits>

#include "common/endian.h"

namespace tp {
namespace {

// zlib takes lengths as uInt; feed longer spans in pieces.
uLong Crc32(uLong crc, std::span<const uint8_t> data) {
  while (!data.empty()) {
    size_t n = std::min<size_t>(data.size(), UINT_MAX);
    crc = crc32(crc, data.data(), static_cast<uInt>(n));
    data = data.subspan(n);
  }
  return crc;
}

}  // namespace

Status ChunkWriter::WriteRaw(std::span<const uint8_t> data) {
  if (failure_) return Fail(*failure_);
  if (auto st = out_.Write(data); !st) {
    failure_ = st.error();
    return st;
  }
  return {};
}

Status ChunkWriter::WriteChunk(const char* type, std::span<const uint8_t> data) {
  // Chunk lengths are 32 bits; callers never hand over more than an IDAT buffer or IHDR.
  uint8_t head[8];
  StoreBe32(head, static_cast<uint32_t>(data.size()));
  for (int i = 0; i < 4; ++i) head[4 + i] = uint8_t(type[i]);
  uLong crc = crc32(0, head + 4, 4);
  crc = Crc32(crc, data);
  uint8_t tail[4];
  StoreBe32(tail, static_cast<uint32_t>(crc));

  if (auto st = WriteRaw(head); !st) return st;
  if (auto st = WriteRaw(data); !st) return st;
  return WriteRaw(tail);
}

}  // namespace tp
