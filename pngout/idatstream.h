#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.h"
#include "pngout/chunkwriter.h"

namespace tp {

// The zlib stream of the image data, compressed at level 6 straight into a 32768-byte buffer
// that leaves as one IDAT chunk each time it fills. So every IDAT chunk holds 32768 bytes except
// the last, which holds 1 to 32768; none is empty.
class IdatStream {
 public:
  static constexpr size_t kBufferSize = 32768;

  explicit IdatStream(ChunkWriter& out) : out_(out) {}
  ~IdatStream();
  IdatStream(const IdatStream&) = delete;
  IdatStream& operator=(const IdatStream&) = delete;

  Status Init();
  // Compresses `data`; output leaves as whole IDAT chunks while the buffer fills.
  Status Write(std::span<const uint8_t> data);
  // Ends the stream (final block and Adler-32) and writes what the buffer still holds.
  Status Finish();

 private:
  // Runs deflate until the current input is consumed (or, when finishing, the stream ends),
  // emitting a chunk each time the buffer fills.
  Status Run(int flush);
  Status FlushBuffer();

  ChunkWriter& out_;
  z_stream zs_{};
  bool live_ = false;
  size_t used_ = 0;
  uint8_t buf_[kBufferSize];
};

}  // namespace tp
