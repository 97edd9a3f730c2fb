#include "common/adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace tp {
namespace {

// Short pieces, the process's first 64 KiB and the rest take different code; a stream cut into
// pieces of every kind, continued across the change, and runs of 0xFF that push the sums to
// their largest, give zlib's value throughout.
TEST(Adler32, MatchesZlibForPiecesOfAnyLength) {
  std::mt19937 rng(5);
  std::vector<uint8_t> data(300000);
  for (auto& b : data) b = uint8_t(rng());
  std::fill(data.begin() + 100000, data.begin() + 200000, 0xFF);
  for (size_t piece : {1u, 511u, 512u, 513u, 5552u, 65536u, 300000u}) {
    uint32_t mine = 1;
    uLong theirs = adler32(0, nullptr, 0);
    for (size_t at = 0; at < data.size(); at += piece) {
      const size_t n = std::min(piece, data.size() - at);
      mine = Adler32(mine, data.data() + at, n);
      theirs = adler32_z(theirs, data.data() + at, n);
      ASSERT_EQ(mine, uint32_t(theirs)) << "pieces of " << piece << ", at " << at;
    }
  }
}

}  // namespace
}  // namespace tp
