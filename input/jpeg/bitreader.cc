#include "input/jpeg/bitreader.h"

#include "common/endian.h"

namespace tp::jpeg {

void BitReader::Refill() {
  // Fastest path: eight bytes visible, and no 0xFF among those that fit, so they go in at once.
  if (stop_ == Stop::kNone && count_ <= 56) {
    std::span<const uint8_t> buf = in_.Buffered();
    if (buf.size() >= 8) {
      const uint64_t w = LoadBe64(buf.data());
      const int n = (64 - count_) / 8;
      // A byte of ~w is zero where w holds 0xFF; the bytes beyond the first n do not count.
      const uint64_t x = ~w | (n == 8 ? 0 : ~uint64_t{0} >> (8 * n));
      if (((x - 0x0101010101010101) & ~x & 0x8080808080808080) == 0) {
        acc_ |= (w & (~uint64_t{0} << (64 - 8 * n))) >> count_;
        count_ += 8 * n;
        in_.Consume(static_cast<size_t>(n));
        return;
      }
    }
  }
  while (count_ <= 56 && stop_ == Stop::kNone) {
    // Fast path: straight from the look-ahead buffer while two bytes can be seen, which is
    // enough to tell stuffing from a marker.
    std::span<const uint8_t> buf = in_.Buffered();
    size_t i = 0;
    while (count_ <= 56 && i + 1 < buf.size()) {
      uint8_t b = buf[i];
      if (b == 0xFF) {
        if (buf[i + 1] != 0x00) {
          stop_ = Stop::kMarker;
          break;
        }
        i += 2;
      } else {
        i += 1;
      }
      acc_ |= uint64_t{b} << (56 - count_);
      count_ += 8;
    }
    in_.Consume(i);
    if (stop_ != Stop::kNone || count_ > 56) return;

    // Fewer than two bytes are buffered: read more, and take care at the very end.
    auto got = in_.Fill();
    if (got && *got > 0) continue;
    buf = in_.Buffered();
    if (buf.size() == 1 && buf[0] != 0xFF) {
      acc_ |= uint64_t{buf[0]} << (56 - count_);
      count_ += 8;
      in_.Consume(1);
    }
    if (got) {
      stop_ = Stop::kEnd;
    } else {
      stop_ = Stop::kReadError;
      read_error_ = got.error();
    }
  }
}

}  // namespace tp::jpeg
