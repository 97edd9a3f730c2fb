#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.h"
#include "common/io.h"

namespace tp {

// The buffered stream that recognition and every reader read through: strictly sequential,
// with a 4096-byte buffer that lets the next bytes be seen without consuming them. A failed
// read of the source comes back with its own text and the kind kIo; input that ends before
// a promised byte gives Error::UnexpectedEof (kEndOfData).
class LookaheadStream final : public ByteSource {
 public:
  static constexpr size_t kBufferSize = 4096;

  explicit LookaheadStream(ByteSource& src) : src_(src) {}
  LookaheadStream(const LookaheadStream&) = delete;
  LookaheadStream& operator=(const LookaheadStream&) = delete;

  // The next min(n, kBufferSize) bytes, not consumed. Fewer come back only when the input
  // ends or a read fails first; such a read error is dropped, not reported.
  std::span<const uint8_t> Peek(size_t n);

  // Like a plain read: buffered bytes first; an empty buffer is refilled with one read of the
  // source, or bypassed when `out` is at least as large as the buffer. 0 means end of input.
  Result<size_t> Read(std::span<uint8_t> out) override;
  // All of `out`, or Error::UnexpectedEof when the input ends first (even before any byte).
  Status ReadFull(std::span<uint8_t> out);
  Result<uint8_t> ReadByte();
  // Consumes n bytes; Error::UnexpectedEof when the input ends first.
  Status Skip(uint64_t n);

  // Direct access for readers with their own inner loops: the bytes buffered now, and
  // Consume to take some of them.
  std::span<const uint8_t> Buffered() const { return {buf_.data() + pos_, end_ - pos_}; }
  void Consume(size_t n) { pos_ += n; }
  // One read of the source into the buffer's free space (unconsumed bytes are kept and moved
  // to the front). Returns how many bytes arrived; 0 means end of input.
  Result<size_t> Fill();

 private:
  // One read of the source; its failure is marked kIo.
  Result<size_t> ReadSource(std::span<uint8_t> out);

  ByteSource& src_;
  std::array<uint8_t, kBufferSize> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

}  // namespace tp
