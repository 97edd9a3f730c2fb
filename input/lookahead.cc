/*
 * Serves reads from one buffer whose unread bytes lie between pos_ and end_. Fill alone adds bytes
 * to it; the reading methods call Fill when they run short and move pos_ forward as they consume,
 * while Peek leaves pos_ alone. ReadFull is a loop over Read, so it follows the same path.
 */
#include "input/lookahead.h"

#include <algorithm>
#include <cstring>

namespace tp {

Result<size_t> LookaheadStream::ReadSource(std::span<uint8_t> out) {
  auto n = src_.Read(out);
  if (!n) n.error().kind = Error::Kind::kIo;
  return n;
}

Result<size_t> LookaheadStream::Fill() {
  // Moving the unread bytes to the front joins the free space: with pos_ 4000 and end_ 4096, 96
  // bytes move and 4000 become free. Spans handed out earlier by Peek or Buffered no longer show
  // the same bytes afterwards.
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == buf_.size()) return 0;
  auto n = ReadSource(std::span<uint8_t>(buf_.data() + end_, buf_.size() - end_));
  if (!n) return n;
  end_ += *n;
  return *n;
}

std::span<const uint8_t> LookaheadStream::Peek(size_t n) {
  n = std::min(n, kBufferSize);
  while (end_ - pos_ < n) {
    auto got = Fill();
    if (!got || *got == 0) break;
  }
  return {buf_.data() + pos_, std::min(n, end_ - pos_)};
}

Result<size_t> LookaheadStream::Read(std::span<uint8_t> out) {
  if (out.empty()) return 0;
  if (pos_ == end_) {
    // Going around the buffer keeps the byte order only because nothing is buffered at this point.
    if (out.size() >= kBufferSize) return ReadSource(out);
    auto got = Fill();
    if (!got || *got == 0) return got;
  }
  size_t n = std::min(out.size(), end_ - pos_);
  std::memcpy(out.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

Status LookaheadStream::ReadFull(std::span<uint8_t> out) {
  while (!out.empty()) {
    auto n = Read(out);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return FailEof();
    out = out.subspan(*n);
  }
  return {};
}

Result<uint8_t> LookaheadStream::ReadByte() {
  if (pos_ == end_) {
    auto got = Fill();
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return FailEof();
  }
  return buf_[pos_++];
}

Status LookaheadStream::Skip(uint64_t n) {
  while (n > 0) {
    if (pos_ == end_) {
      auto got = Fill();
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return FailEof();
    }
    // The minimum is taken in 64 bits, so a huge n is not cut before the comparison.
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
    pos_ += k;
    n -= k;
  }
  return {};
}

}  // namespace tp
