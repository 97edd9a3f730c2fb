#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "imagemodel/image.h"
#include "png_builder.h"

// The PNG reader under test, and what pypng says a file holds.
namespace tp::test {

Result<std::unique_ptr<Image>> Decode(const Bytes& file);
// The error text, or "ok" when decoding succeeds.
std::string DecodeError(const Bytes& file);

// What an image holds at one pixel, given the file's header and the decoder-independent
// samples: the rules by which stored samples become colours.
struct Expectation {
  int width = 0, height = 0, color_type = 0, depth = 0;
  std::vector<uint32_t> key;
  struct Entry {
    uint8_t r, g, b, a;
    bool has_alpha;
  };
  std::vector<Entry> palette;
  std::vector<std::vector<uint32_t>> rows;  // raw samples
};

bool LoadExpectation(const std::string& path, Expectation* out);
Color ExpectedColor(const Expectation& e, int x, int y);
// Compares every pixel, the model and (for paletted images) the palette; "" when all match.
std::string CompareImage(const Image& im, const Expectation& e);

}  // namespace tp::test
