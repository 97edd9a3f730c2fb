#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/error.h"
#include "pngout/deflate_block.h"
#include "pngout/deflate_match.h"

namespace tp::deflate {

// Where a zlib stream's bytes go, in pieces of at most kMaxPiece bytes.
class StreamSink {
 public:
  virtual Status Take(std::span<const uint8_t> piece) = 0;

 protected:
  ~StreamSink() = default;
};

// A zlib stream (header 78 9C, DEFLATE blocks, Adler-32) made by this writer's own compressor.
// Input may arrive in pieces of any size: the stream's bytes depend only on the whole input.
class ZlibStream {
 public:
  // Block limits: symbols per block, and input bytes per block (which bounds the buffers).
  static constexpr size_t kBlockSymbols = BlockBuilder::kMaxSymbols;
  static constexpr size_t kBlockBytes = BlockBuilder::kMaxBytes;
  // Every block but the first and the last covers this many input bytes or more: a block ends when
  // its symbols, each of one byte or more, (nearly) fill it; the pixel parse ends it up to 8
  // symbols early to make room for the literals it holds.
  static constexpr size_t kMinBlockBytes = kBlockSymbols - 16;
  // The largest piece handed to the sink: one block's output.
  static constexpr size_t kMaxPiece = BlockBound(kBlockBytes + kMaxMatch) + 8;

  ZlibStream();
  ~ZlibStream();
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;

  // Buffers and tables; false when memory is short. Must come first. The input is filtered RGBA
  // rows of `row_size` bytes (see MatchParser). With `expected`, the input's length when known:
  // the buffers and chains start at the size it needs (they grow should more come); the
  // stream's bytes are the same either way.
  bool Init(size_t row_size, size_t expected = 0);
  Status Write(std::span<const uint8_t> data, StreamSink& sink);
  // Ends the stream: the last block and the Adler-32.
  Status Finish(StreamSink& sink);

 private:
  // Parses what the buffer allows, emitting every block that fills.
  Status Run(bool ended, StreamSink& sink);
  Status EmitBlock(bool final, StreamSink& sink);
  // Room for `more` bytes of input beside the `end_` held: the full buffers once a stream
  // outgrows the length it was expected to have.
  bool MakeRoom(size_t more);

  // A small stream's buffers and every stream's tables, in one arena; it outlives the parser.
  Arena arena_;
  MatchParser parser_;
  // The input and output buffers and the block's symbols: in the arena for a small stream, in
  // the stores for a large one (or one that outgrew its expected length).
  uint8_t* in_ = nullptr;
  uint8_t* out_ = nullptr;
  Symbol* symbols_ = nullptr;
  std::unique_ptr<uint8_t[]> in_store_, out_store_;
  std::unique_ptr<Symbol[]> symbols_store_;
  std::unique_ptr<BitWriter> bits_;
  size_t in_size_ = 0;  // the input buffer's room, kInSize once full-sized
  uint64_t total_ = 0;  // input bytes taken so far
  BlockBuilder block_;
  size_t end_ = 0;
  uint32_t adler_ = 1;
};

// The most bytes ZlibStream makes from `size` input bytes. A block costs at most its stored
// form: its bytes and 5 bytes per stored piece of up to 65535. Every block but the first and the
// last covers kMinBlockBytes or more, so there are at most size / kMinBlockBytes + 2 blocks and
// size / 65535 more pieces than blocks; then the header, the trailer and the last byte's bits.
constexpr uint64_t ZlibBound(uint64_t size) {
  const uint64_t blocks = size / ZlibStream::kMinBlockBytes + 2;
  return size + 5 * (blocks + size / kMaxStored) + 2 + 4 + 1;
}

}  // namespace tp::deflate
