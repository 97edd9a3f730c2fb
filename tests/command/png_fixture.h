#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tp::testing {

// A whole PNG file: IHDR, PLTE/tRNS when given, one IDAT with unfiltered rows, IEND.
// `pixels` holds the rows without filter bytes.
std::vector<uint8_t> MakePng(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t color_type,
                             const std::vector<uint8_t>& pixels,
                             const std::vector<uint8_t>& plte = {},
                             const std::vector<uint8_t>& trns = {});

// An 8-bit RGBA PNG read back independently of the product's reader: chunk CRCs, the
// header, the zlib stream and the five row filters are checked and undone.
struct RgbaPng {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
  std::vector<std::string> chunks;
};
// An empty `error` means the file was read.
RgbaPng ReadRgbaPng(const std::vector<uint8_t>& file, std::string& error);

}  // namespace tp::testing
