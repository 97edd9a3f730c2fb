#include "common/paeth.h"
#include "input/png/unfilter.h"

namespace tp::png {
namespace {

void UnfilterUp(uint8_t* row, const uint8_t* prev, size_t n) {
  for (size_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] + prev[i]);
}

// The byte distance is a compile-time constant so the compiler can keep the left pixel in
// registers and unroll the channel loop.
template <int B>
void UnfilterSub(uint8_t* row, size_t n) {
  for (size_t i = B; i < n; ++i) row[i] = uint8_t(row[i] + row[i - B]);
}

// Average and Paeth carry the left and upper-left pixels in locals, one per channel: the
// channels are independent chains the CPU can run side by side, and nothing is re-read
// through pointers that might alias.
template <int B>
void UnfilterAverage(uint8_t* row, const uint8_t* prev, size_t n) {
  uint32_t a[B] = {};
  size_t i = 0;
  for (; i + B <= n; i += B) {
    for (int k = 0; k < B; ++k) {
      a[k] = uint8_t(row[i + k] + ((a[k] + prev[i + k]) >> 1));
      row[i + k] = uint8_t(a[k]);
    }
  }
  for (int k = 0; i < n; ++i, ++k) row[i] = uint8_t(row[i] + ((a[k] + prev[i]) >> 1));
}

template <int B>
void UnfilterPaeth(uint8_t* row, const uint8_t* prev, size_t n) {
  int a[B] = {}, c[B] = {};
  size_t i = 0;
  for (; i + B <= n; i += B) {
    for (int k = 0; k < B; ++k) {
      const int b = prev[i + k];
      const int pred = PaethPredictor(a[k], b, c[k]);
      a[k] = uint8_t(row[i + k] + pred);
      c[k] = b;
      row[i + k] = uint8_t(a[k]);
    }
  }
  for (int k = 0; i < n; ++i, ++k) row[i] = uint8_t(row[i] + PaethPredictor(a[k], prev[i], c[k]));
}

template <int B>
void UnfilterFixed(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n) {
  switch (RowFilter(filter)) {
    case RowFilter::kSub:
      UnfilterSub<B>(row, n);
      break;
    case RowFilter::kUp:
      UnfilterUp(row, prev, n);
      break;
    case RowFilter::kAverage:
      UnfilterAverage<B>(row, prev, n);
      break;
    case RowFilter::kPaeth:
      UnfilterPaeth<B>(row, prev, n);
      break;
    case RowFilter::kNone:
      break;
  }
}

}  // namespace

void UnfilterScalar(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, int bpp) {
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
    default:
      return UnfilterFixed<8>(filter, row, prev, n);
  }
}

}  // namespace tp::png
