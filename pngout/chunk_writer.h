#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/error.h"
#include "common/io.h"

namespace tp {

// Writes PNG chunks straight to a sink: a chunk of up to kGathered data bytes as one write, a
// larger one as three (length and type, data, CRC).
// The first failed write is kept: every later call writes nothing and returns it again.
class ChunkWriter {
 public:
  static constexpr size_t kGathered = 4096;

  explicit ChunkWriter(ByteSink& out) : out_(out) {}

  // Bytes outside any chunk (the signature).
  Status WriteRaw(std::span<const uint8_t> data);
  // `type` as png::ChunkType makes it from the four-letter name.
  Status WriteChunk(uint32_t type, std::span<const uint8_t> data);

 private:
  ByteSink& out_;
  std::optional<Error> failure_;
};

}  // namespace tp
