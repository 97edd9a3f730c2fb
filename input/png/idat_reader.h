#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/error.h"
#include "input/lookahead.h"
#include "input/png/chunk_reader.h"
#include "input/png/inflate.h"

namespace tp::png {

// The decompressed image data: one zlib stream spread over consecutive IDAT chunks. The
// zlib header and the Adler-32 trailer are handled here, the DEFLATE body by a raw inflater,
// so that each layer's failure keeps its own text. Input is taken from the current IDAT chunk
// at most kReadPiece bytes at a time and never past that chunk's end.
class IdatReader {
 public:
  // The header of the first IDAT chunk has just been read; `length` is its data length.
  IdatReader(LookaheadStream& in, uint32_t length, PngInflater inflater);
  ~IdatReader();
  IdatReader(const IdatReader&) = delete;
  IdatReader& operator=(const IdatReader&) = delete;

  // Sets up the inflater: "flate: out of memory" (kTooLarge) when it cannot be had.
  Status Init();

  // Fills all of `out`. The stream ending first gives "not enough pixel data", and so does the
  // input ending (the raw "unexpected EOF" is mapped here); other errors keep their text: the
  // zlib and DEFLATE layers' come bare.
  Status ReadRow(std::span<uint8_t> out);

  // After the last row: the stream must end here, with its checksum, at the end of the chunk
  // that carries it; then that chunk's CRC is checked. A failure of the stream here is put
  // under the invalid-format prefix, whatever its text, and keeps its kind.
  Status Finish();

 private:
  enum class Phase { kHeader, kBody, kTrailer, kDone };

  // Decompressed bytes decoded ahead of narrow rows, saving an inflater call per row.
  static constexpr size_t kStagedBytes = 16384;

  // Up to out.size() bytes; fewer only when the stream has ended (checksum verified).
  Result<size_t> Read(std::span<uint8_t> out);
  // One inflater call, into `out` or the staging buffer; adds to *got what lands in `out`.
  Status Inflate(std::span<uint8_t> out, size_t* got);
  // The error for an inflater step that failed with `status`.
  Error StepError(InflateStep::Status status) const;
  Status ReadHeader();
  Status ReadTrailer();
  Result<uint8_t> NextByte();
  // Makes at least one compressed byte available, moving on to the next IDAT chunk if needed.
  Status FillInput();

  LookaheadStream& in_;
  PngInflater inflater_;
  std::unique_ptr<Inflater> flate_;
  Phase phase_ = Phase::kHeader;
  std::optional<Error> pending_;  // a decompression error found after the bytes last delivered
  uint32_t adler_ = 1;
  uint32_t remain_;  // bytes of the current chunk not yet taken from the input
  uint32_t crc_;     // CRC of the current chunk so far
  size_t in_pos_ = 0, in_end_ = 0;
  std::array<uint8_t, kReadPiece> in_buf_;
  // Bytes past the DEFLATE body that the inflater had taken in; read before in_buf_.
  size_t back_pos_ = 0, back_end_ = 0;
  std::array<uint8_t, 8> back_;
  size_t staged_pos_ = 0, staged_end_ = 0;
  std::array<uint8_t, kStagedBytes> staged_;  // decompressed bytes decoded ahead of the rows
};

}  // namespace tp::png
