#pragma once

#include <cstdint>

#include "bytes.h"

// Pieces of JPEG files made byte by byte: marker segments and entropy-coded bits.
namespace tp::test {

// Appends a marker segment: 0xFF, the marker, the length (counting itself) and `data`.
void Segment(Bytes& b, uint8_t marker, const Bytes& data);

// Entropy-coded bits, most significant first, with a zero byte stuffed after each 0xFF.
class JpegBits {
 public:
  void Put(uint32_t v, int n);
  // Pads the last byte with one bits and hands the bytes over.
  Bytes Done();

 private:
  Bytes out_;
  uint32_t acc_ = 0;
  int nbits_ = 0;
};

}  // namespace tp::test
