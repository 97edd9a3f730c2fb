#pragma once

#include <cstdint>
#include <cstdlib>

namespace tp {

// PNG's Paeth predictor of left a, up b and upper-left c (bytes): whichever of the three is
// nearest to p = a + b - c, ties going to a, then b. The PNG writer's filter choice and the
// reader's unfiltering share this one definition.
inline uint8_t PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);          // |p - a|
  const int pb = std::abs(a - c);          // |p - b|
  const int pc = std::abs(a + b - 2 * c);  // |p - c|
  if (pa <= pb && pa <= pc) return uint8_t(a);
  if (pb <= pc) return uint8_t(b);
  return uint8_t(c);
}

}  // namespace tp
