#pragma once

#include <cstdint>

#include "common/error.h"
#include "input/lookahead.h"

namespace tp::jpeg {

// Entropy-coded bits of a scan, most significant first, with the 0xFF 0x00 stuffing removed.
// Loading stops without consuming anything at a marker (0xFF and a nonzero byte) or at the end
// of the input; running out of bits is an error only when a bit is actually needed, so a
// look-ahead that reaches past the scan's last byte is harmless.
class BitReader {
 public:
  explicit BitReader(LookaheadStream& in) : in_(in) {}

  // Forgets every loaded bit, as a restart marker or a new scan requires.
  void Reset() {
    acc_ = 0;
    count_ = 0;
    stop_ = Stop::kNone;
  }

  int Count() const { return count_; }
  // The next n bits (1 <= n <= 32), not consumed; bits past Count() read as 0.
  uint32_t Peek(int n) const { return static_cast<uint32_t>(acc_ >> (64 - n)); }
  void Drop(int n) {
    acc_ <<= n;
    count_ -= n;
  }

  // Loads bytes until more than 56 bits are held or loading stops.
  void Refill();

  // Makes n (<= 57) bits available, or returns false when the data has no more.
  bool Ensure(int n) {
    if (count_ >= n) return true;
    Refill();
    return count_ >= n;
  }

  // The next n bits (1 <= n <= 32) as a number, consumed; false when the data has no more.
  bool Read(int n, uint32_t* v) {
    if (!Ensure(n)) return false;
    *v = Peek(n);
    Drop(n);
    return true;
  }

  // Why loading stopped, which tells why Ensure failed: a marker where data should be, the end
  // of the input, or a read error (ReadError() then holds it).
  enum class Stop { kNone, kMarker, kEnd, kReadError };
  Stop Stopped() const { return stop_; }
  const Error& ReadError() const { return read_error_; }

 private:
  LookaheadStream& in_;
  uint64_t acc_ = 0;  // left-aligned; bits beyond count_ are zero
  int count_ = 0;
  Stop stop_ = Stop::kNone;
  Error read_error_;
};

}  // namespace tp::jpeg
