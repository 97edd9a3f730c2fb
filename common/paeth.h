#pragma once

#include <cstdlib>

namespace tp {

// PNG's Paeth predictor of left a, up b and upper-left c (bytes): whichever of the three is
// nearest to p = a + b - c, ties going to a, then b. The PNG writer's filter choice and the
// reader's unfiltering share this one definition. Written as one expression returning int, the
// form the compiler turns into conditional moves in the reader's per-pixel loops.
inline int PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);          // |p - a|
  const int pb = std::abs(a - c);          // |p - b|
  const int pc = std::abs(a + b - 2 * c);  // |p - c|
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace tp
