#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.h"

namespace tp::gif {

// How much image data a check found against the picture's pixels: exactly what they need, too
// little (the code stream or the sub-blocks ended first), or more than they need.
enum class ImageData { kExact, kShort, kTooMuch };

// Where the LZW code stream comes from: the bytes arrive in pieces of any size.
class LzwInput {
 public:
  virtual ~LzwInput() = default;
  // The next non-empty piece of the code stream, or an empty span at its end. The bytes stay
  // valid until the next call.
  virtual Result<std::span<const uint8_t>> More() = 0;
};

// Decodes a variable-width LZW code stream as GIF packs it: codes least significant bit
// first, starting one bit wider than the minimum code size and growing to 12 bits, with clear
// and end-of-information codes. The stream need not begin with a clear code. Once the table
// holds 4096 entries the codes stay 12 bits wide and add nothing until the next clear code.
//
// Bytes are taken from the input only when a code needs their bits, so after decoding the
// caller can tell how much of the input was left unread.
class LzwDecoder {
 public:
  // min_code_size is 2 to 8.
  explicit LzwDecoder(int min_code_size);

  // Writes width indices into each row in turn until every row is full (kExact), or until the
  // code stream ends (end-of-information code or end of input) before that (kShort). Fails with
  // "lzw: invalid code" (kInvalid), or with the input's own error.
  Result<ImageData> Fill(LzwInput& in, std::span<uint8_t* const> rows, size_t width);

  // After a Fill that filled every row: kTooMuch when the code stream yields at least one more
  // index, including the rest of an expansion that did not fit in the rows; kExact when an
  // end-of-information code or the end of the input comes first. Clear codes are passed over.
  // Fails like Fill.
  Result<ImageData> CheckEnd(LzwInput& in);

  // Bytes taken from the input whose bits no code has used yet.
  size_t UnreadBytes() const { return static_cast<size_t>(end_ - p_) + nbits_ / 8; }

  // The largest index written by Fill.
  uint32_t MaxIndex() const { return max_index_; }

 private:
  static constexpr uint32_t kTableSize = 4096;
  static constexpr uint32_t kMaxWidth = 12;
  static constexpr uint32_t kNoCode = 0xffff;
  // Where a code is expected but none comes: the input has ended, or it failed (the error is
  // kept in input_error_). Both lie above every table code, so they take the decoder's rare path
  // together with the clear and end codes.
  static constexpr uint32_t kEndOfInput = 0x10000;
  static constexpr uint32_t kInputFailed = 0x10001;

  void Reset();
  // Makes at least width_ bits available and returns 0, or returns kEndOfInput or kInputFailed.
  uint32_t Refill(LzwInput& in);
  // Takes the next width_-bit code, or kEndOfInput or kInputFailed as Refill gives them.
  uint32_t NextCode(LzwInput& in);
  // What a code above next_ means: the end of the input (`at_end`), the input's failure, or an
  // invalid code.
  Result<ImageData> BeyondNext(uint32_t code, ImageData at_end);
  // Adds the entry for the code that follows prev_, if there is room and a previous code.
  void AddEntry(uint32_t code);
  // Writes the expansion of code to dst; room is how many bytes dst can take, at least the
  // expansion's length.
  void Expand(uint32_t code, uint8_t* dst, size_t room) const;

  uint32_t clear_, eoi_, min_width_;
  uint32_t next_ = 0;  // the next free table code
  uint32_t width_ = 0;
  uint32_t prev_ = kNoCode;
  uint32_t max_index_ = 0;

  uint64_t bits_ = 0;
  uint32_t nbits_ = 0;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool input_ended_ = false;
  Error input_error_;

  // What did not fit into the rows of the last Fill: a whole expansion is one index stream, so
  // a part left over counts as more data.
  bool overflow_ = false;

  // Each code's expansion is its prefix code's expansion followed by its suffix byte; link_
  // holds the prefix code in the low 16 bits and the suffix byte above them. head_ keeps the
  // first kHead bytes of every expansion, so short ones are written with one 8-byte copy and
  // long ones walk the chain only down to their first kHead bytes.
  static constexpr uint32_t kHead = 8;
  uint32_t link_[kTableSize];
  uint16_t length_[kTableSize];
  uint8_t head_[kTableSize][kHead];
  uint8_t scratch_[kTableSize];
};

}  // namespace tp::gif
