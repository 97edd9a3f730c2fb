#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "imagemodel/image.h"

namespace tp::pngtest {

using Bytes = std::vector<uint8_t>;

// A whole chunk: length, type, data and a correct CRC.
Bytes Chunk(std::string_view type, const Bytes& data);
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
           uint8_t interlace = 0, uint8_t compression = 0, uint8_t filter = 0);
Bytes IhdrChunk(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
                uint8_t interlace = 0);
// The signature followed by the given chunks.
Bytes Png(const std::vector<Bytes>& chunks);
Bytes IendChunk();
// A complete zlib stream.
Bytes Zlib(const Bytes& raw);
Bytes Concat(const std::vector<Bytes>& parts);

Result<std::unique_ptr<Image>> Decode(const Bytes& file);
// The error text, or "ok" when decoding succeeds.
std::string DecodeError(const Bytes& file);

Bytes ReadFile(const std::string& path);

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

}  // namespace tp::pngtest
