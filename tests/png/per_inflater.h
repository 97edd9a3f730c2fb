#pragma once

// The PNG reader's tests run once with each inflater, its own and zlib's, with the same
// expected outcomes.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/io.h"
#include "input/lookahead.h"
#include "input/png/png.h"
#include "png_test_util.h"

namespace tp::test {

inline Result<std::unique_ptr<Image>> DecodeWith(const Bytes& file, PngInflater inflater) {
  MemorySource src(file);
  LookaheadStream in(src);
  return ReadPngWith(in, {.inflater = inflater});
}

// Decode and DecodeError here stand in for png_test_util's, which take the default inflater.
class PerInflater : public testing::TestWithParam<PngInflater> {
 protected:
  static Result<std::unique_ptr<Image>> Decode(const Bytes& file) {
    return DecodeWith(file, GetParam());
  }
  static std::string DecodeError(const Bytes& file) {
    auto r = Decode(file);
    return r ? "ok" : r.error().text;
  }
};

inline auto EveryInflater() {
  return testing::ValuesIn(PngInflaters().begin(), PngInflaters().end());
}

inline std::string InflaterName(const testing::TestParamInfo<PngInflater>& info) {
  return PngInflaterName(info.param);
}

}  // namespace tp::test
