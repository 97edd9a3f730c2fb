#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.h"
#include "pngout/chunk_writer.h"

namespace tp {

// The zlib stream of the image data, cut into IDAT chunks through a 32768-byte buffer that
// leaves as one chunk each time it fills. The stream is either compressed here at level 6
// (Init, Write, Finish) or made elsewhere and handed over in pieces (Put, Close). With pieces of
// at most 32768 bytes every IDAT chunk holds 32768 bytes except the last, which holds 1 to 32768;
// none is empty.
class IdatWriter {
 public:
  static constexpr size_t kBufferSize = 32768;

  explicit IdatWriter(ChunkWriter& out) : out_(out) {}
  ~IdatWriter();
  IdatWriter(const IdatWriter&) = delete;
  IdatWriter& operator=(const IdatWriter&) = delete;

  Status Init();
  // Compresses `data`; output leaves as whole IDAT chunks while the buffer fills.
  Status Write(std::span<const uint8_t> data);
  // Ends the stream (final block and Adler-32) and writes what the buffer still holds.
  Status Finish();

  // Takes the next piece of an already compressed stream. A piece longer than the free space
  // fills the buffer, which leaves as a chunk; one longer than the whole empty buffer leaves at
  // once as a single larger chunk.
  Status Put(std::span<const uint8_t> piece);
  // Ends a stream handed over with Put: writes what the buffer still holds.
  Status Close();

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
