/*
 * Appends marker segments whole, and gathers entropy-coded bits in an accumulator that Put empties
 * byte by byte and Done flushes last.
 */
#include "jpeg_builder.h"

#include <utility>

namespace tp::test {

void Segment(Bytes& b, uint8_t marker, const Bytes& data) {
  b.push_back(0xff);
  b.push_back(marker);
  PutBe16(b, uint16_t(data.size() + 2));
  b.insert(b.end(), data.begin(), data.end());
}

void JpegBits::Put(uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    acc_ = acc_ << 1 | ((v >> i) & 1);
    if (++nbits_ == 8) {
      out_.push_back(uint8_t(acc_));
      if (uint8_t(acc_) == 0xff) out_.push_back(0);
      acc_ = 0;
      nbits_ = 0;
    }
  }
}

Bytes JpegBits::Done() {
  // With 3 bits pending, Put takes the low 5 bits of 0x7f, all ones.
  if (nbits_) Put(0x7f, 8 - nbits_);
  return std::move(out_);
}

}  // namespace tp::test
