#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.h"
#include "pngout/chunk_writer.h"
#include "pngout/deflate_zlib.h"

namespace tp {

// The zlib stream of the image data, compressed by the writer's own compressor
// (deflate_zlib.h) and cut into IDAT chunks through a 32768-byte buffer that leaves as one chunk
// each time it fills: every IDAT chunk holds 32768 bytes except the last, which holds 1 to
// 32768; none is empty.
class IdatWriter final : deflate::StreamSink {
 public:
  static constexpr size_t kBufferSize = 32768;

  explicit IdatWriter(ChunkWriter& out) : out_(out) {}
  IdatWriter(const IdatWriter&) = delete;
  IdatWriter& operator=(const IdatWriter&) = delete;

  // `row_size`: bytes of a filtered row (1 + 4 x width), which the compressor searches by pixel;
  // `expected`: the bytes Write will be given in all, when known (0: not known).
  Status Init(size_t row_size, uint64_t expected = 0);
  // Compresses `data`; output leaves as whole IDAT chunks while the buffer fills.
  Status Write(std::span<const uint8_t> data);
  // Ends the stream (final block and Adler-32) and writes what the buffer still holds.
  Status Finish();

 private:
  // The compressor's output, gathered into full-sized chunks.
  Status Take(std::span<const uint8_t> piece) override;
  Status FlushBuffer();

  ChunkWriter& out_;
  deflate::ZlibStream stream_;
  size_t used_ = 0;
  uint8_t buf_[kBufferSize];
};

}  // namespace tp
