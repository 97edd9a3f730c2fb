/*
 * Computes filter predictions and big-endian values by plain arithmetic, without shared state.
 */
#include "png_reference.h"

#include <cstdlib>

namespace tp::testing {

int ReferencePredictor(int type, int a, int b, int c) {
  switch (type) {
    case 0:
      return 0;
    case 1:
      return a;
    case 2:
      return b;
    case 3:
      return (a + b) / 2;
    case 4: {
      const int p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // With a=1, b=5, c=2, p is 4 and the distances are 3, 1, 2: b wins.
      return (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
    }
    default:
      return -1;
  }
}

uint32_t ReadBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace tp::testing
