/*
 * Restores a filtered row by adding to each byte a prediction made from restored neighbours.
 * Unfilter turns bpp into a template argument, and UnfilterFixed then picks the loop for the
 * filter type. Sums wrap modulo 256.
 */
#include "input/png/filter.h"

#include <cstdlib>

namespace tp::png {
namespace {

// The distances of a, b and c from a + b - c, simplified. For a=10, b=20, c=12 they are 8, 2 and
// 6, so b is chosen. Ties go to a, then b, so the order of the tests matters.
inline uint8_t Paeth(int a, int b, int c) {
  int pa = std::abs(b - c);
  int pb = std::abs(a - c);
  int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  if (pb <= pc) return uint8_t(b);
  return uint8_t(c);
}

void UnfilterUp(uint8_t* row, const uint8_t* prev, size_t n) {
  for (size_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] + prev[i]);
}

// The byte distance is a compile-time constant so the compiler can keep the left pixel in
// registers and unroll the channel loop.
template <int B>
void UnfilterSub(uint8_t* row, size_t n) {
  // Must run upwards: row[i - B] has to be restored already. The first B bytes have no left
  // neighbour and stay as they are.
  for (size_t i = B; i < n; ++i) row[i] = uint8_t(row[i] + row[i - B]);
}

template <int B>
void UnfilterAverage(uint8_t* row, const uint8_t* prev, size_t n) {
  size_t first = n < B ? n : B;
  for (size_t i = 0; i < first; ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
  // The sum is formed as int, so 255 and 255 average to 255 instead of wrapping first.
  for (size_t i = B; i < n; ++i) row[i] = uint8_t(row[i] + ((row[i - B] + prev[i]) >> 1));
}

template <int B>
void UnfilterPaeth(uint8_t* row, const uint8_t* prev, size_t n) {
  size_t first = n < B ? n : B;
  // With left and upper left taken as 0, Paeth always yields the byte above, so it is added
  // directly.
  for (size_t i = 0; i < first; ++i) row[i] = uint8_t(row[i] + prev[i]);
  for (size_t i = B; i < n; ++i) {
    row[i] = uint8_t(row[i] + Paeth(row[i - B], prev[i], prev[i - B]));
  }
}

template <int B>
void UnfilterFixed(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n) {
  switch (filter) {
    case 1:
      UnfilterSub<B>(row, n);
      break;
    case 2:
      UnfilterUp(row, prev, n);
      break;
    case 3:
      UnfilterAverage<B>(row, prev, n);
      break;
    case 4:
      UnfilterPaeth<B>(row, prev, n);
      break;
    // Type 0 leaves the row untouched.
    default:
      break;
  }
}

}  // namespace

void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, int bpp) {
  switch (bpp) {
    case 1:
      return UnfilterFixed<1>(filter, row, prev, n);
    case 2:
      return UnfilterFixed<2>(filter, row, prev, n);
    case 3:
      return UnfilterFixed<3>(filter, row, prev, n);
    case 4:
      return UnfilterFixed<4>(filter, row, prev, n);
    case 6:
      return UnfilterFixed<6>(filter, row, prev, n);
    // Any distance not listed above is handled as 8.
    default:
      return UnfilterFixed<8>(filter, row, prev, n);
  }
}

}  // namespace tp::png
