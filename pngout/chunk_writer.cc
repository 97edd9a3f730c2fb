#include "pngout/chunk_writer.h"

#include <cstring>

#include "common/endian.h"
#include "common/png_format.h"

namespace tp {

Status ChunkWriter::WriteRaw(std::span<const uint8_t> data) {
  if (failure_) return Fail(*failure_);
  if (auto st = out_.Write(data); !st) {
    failure_ = st.error();
    return st;
  }
  return {};
}

Status ChunkWriter::WriteChunk(uint32_t type, std::span<const uint8_t> data) {
  // Chunk lengths are 32 bits; callers never hand over more than an IDAT buffer or IHDR.
  uint8_t head[8];
  StoreBe32(head, static_cast<uint32_t>(data.size()));
  StoreBe32(head + 4, type);
  uint8_t tail[4];
  StoreBe32(tail, png::UpdateCrc(png::ChunkTypeCrc(type), data));

  // A small chunk leaves in one write: a small picture's file then costs a handful of calls.
  if (data.size() <= kGathered) {
    uint8_t whole[sizeof head + kGathered + sizeof tail];
    std::memcpy(whole, head, sizeof head);
    if (!data.empty()) std::memcpy(whole + sizeof head, data.data(), data.size());
    std::memcpy(whole + sizeof head + data.size(), tail, sizeof tail);
    return WriteRaw({whole, sizeof head + data.size() + sizeof tail});
  }
  if (auto st = WriteRaw(head); !st) return st;
  if (auto st = WriteRaw(data); !st) return st;
  return WriteRaw(tail);
}

}  // namespace tp
