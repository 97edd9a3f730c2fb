#include "input/gif/lzw.h"

#include <algorithm>
#include <cstring>

#include "common/endian.h"
#include "input/gif/gif_texts.h"

namespace tp::gif {
namespace {

std::unexpected<Error> InvalidCode() { return Fail(Error::Kind::kInvalid, kLzwInvalidCode); }

}  // namespace

LzwDecoder::LzwDecoder(int min_code_size)
    : clear_(1u << min_code_size), eoi_(clear_ + 1), min_width_(min_code_size + 1) {
  for (uint32_t i = 0; i < clear_; ++i) {
    link_[i] = kNoCode | (i << 16);
    length_[i] = 1;
    std::memset(head_[i], 0, kHead);
    head_[i][0] = static_cast<uint8_t>(i);
  }
  Reset();
}

void LzwDecoder::Reset() {
  next_ = eoi_ + 1;
  width_ = min_width_;
  prev_ = kNoCode;
}

uint32_t LzwDecoder::Refill(LzwInput& in) {
  while (nbits_ < width_) {
    if (p_ == end_) {
      if (input_ended_) return kEndOfInput;
      auto more = in.More();
      if (!more) {
        input_error_ = std::move(more.error());
        return kInputFailed;
      }
      if (more->empty()) {
        input_ended_ = true;
        return kEndOfInput;
      }
      p_ = more->data();
      end_ = p_ + more->size();
    }
    if (end_ - p_ >= 8) {
      // Take whole bytes up to 56..63 buffered bits from one 8-byte load.
      const uint32_t take = (63 - nbits_) >> 3;
      bits_ |= LoadLe64(p_) << nbits_;
      p_ += take;
      nbits_ += take * 8;
      bits_ &= (uint64_t{1} << nbits_) - 1;
    } else {
      bits_ |= uint64_t{*p_++} << nbits_;
      nbits_ += 8;
    }
  }
  return 0;
}

inline uint32_t LzwDecoder::NextCode(LzwInput& in) {
  if (nbits_ < width_) {
    if (const uint32_t stop = Refill(in)) return stop;
  }
  const uint32_t code = static_cast<uint32_t>(bits_) & ((1u << width_) - 1);
  bits_ >>= width_;
  nbits_ -= width_;
  return code;
}

Result<ImageData> LzwDecoder::BeyondNext(uint32_t code, ImageData at_end) {
  if (code == kEndOfInput) return at_end;
  if (code == kInputFailed) return Fail(std::move(input_error_));
  return InvalidCode();
}

inline void LzwDecoder::AddEntry(uint32_t code) {
  if (prev_ == kNoCode || next_ >= kTableSize) return;
  // The new entry is the previous expansion plus the first byte of this one; for a code that
  // is not defined yet (it is the entry being added) that byte is the previous one's first.
  const uint8_t tail = code < next_ ? head_[code][0] : head_[prev_][0];
  const uint32_t len = length_[prev_];
  link_[next_] = prev_ | (uint32_t{tail} << 16);
  length_[next_] = static_cast<uint16_t>(len + 1);
  std::memcpy(head_[next_], head_[prev_], kHead);
  if (len < kHead) head_[next_][len] = tail;
  ++next_;
  if (next_ == (1u << width_) && width_ < kMaxWidth) ++width_;
}

inline void LzwDecoder::Expand(uint32_t code, uint8_t* dst, size_t room) const {
  size_t len = length_[code];
  if (len <= kHead) {
    // Bytes past the expansion are overwritten by the codes that follow.
    std::memcpy(dst, head_[code], room >= kHead ? kHead : len);
    return;
  }
  // Walk the chain back from the last byte until the rest is the entry's head.
  const uint32_t* link = link_;
  uint8_t* p = dst + len - 1;
  for (; len > kHead; --len) {
    const uint32_t e = link[code];
    *p-- = static_cast<uint8_t>(e >> 16);
    code = e & 0xffff;
  }
  std::memcpy(dst, head_[code], kHead);
}

Result<ImageData> LzwDecoder::Fill(LzwInput& in, std::span<uint8_t* const> rows, size_t width) {
  overflow_ = false;
  if (width == 0 || rows.empty()) return ImageData::kExact;
  size_t r = 0;
  uint8_t* out = rows[0];
  size_t x = 0;
  for (;;) {
    const uint32_t code = NextCode(in);

    // Literals and defined strings take the straight path; clear, end (of the code stream or of
    // the input) and the code about to be defined are rare.
    if (code >= next_ || code - clear_ <= 1) [[unlikely]] {
      if (code == clear_) {
        Reset();
        continue;
      }
      if (code == eoi_) return ImageData::kShort;
      if (code > next_) return BeyondNext(code, ImageData::kShort);
      if (prev_ == kNoCode) return InvalidCode();
    }
    AddEntry(code);
    prev_ = code;
    // Every index written is the first index of some code's expansion.
    max_index_ = std::max<uint32_t>(max_index_, head_[code][0]);

    const size_t len = length_[code];
    if (len <= width - x) {
      Expand(code, out + x, width - x);
      x += len;
      if (x == width) {
        if (++r == rows.size()) return ImageData::kExact;
        out = rows[r];
        x = 0;
      }
      continue;
    }
    // The expansion runs past the end of the row: spread it over the rows that follow.
    Expand(code, scratch_, sizeof scratch_);
    const uint8_t* src = scratch_;
    size_t left = len;
    for (;;) {
      const size_t n = std::min(left, width - x);
      std::memcpy(out + x, src, n);
      src += n;
      left -= n;
      x += n;
      if (x == width) {
        if (++r == rows.size()) {
          overflow_ = left > 0;
          return ImageData::kExact;
        }
        out = rows[r];
        x = 0;
      }
      if (left == 0) break;
    }
  }
}

Result<ImageData> LzwDecoder::CheckEnd(LzwInput& in) {
  if (overflow_) return ImageData::kTooMuch;
  for (;;) {
    const uint32_t code = NextCode(in);
    if (code == clear_) {
      Reset();
      continue;
    }
    if (code == eoi_) return ImageData::kExact;
    if (code > next_) return BeyondNext(code, ImageData::kExact);
    if (code == next_ && prev_ == kNoCode) return InvalidCode();
    return ImageData::kTooMuch;
  }
}

}  // namespace tp::gif
