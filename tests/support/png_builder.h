#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bytes.h"

// PNG files made byte by byte, so that a test can state every field and break any one of them.
namespace tp::test {

// A whole chunk: length, type, data and a correct CRC.
Bytes Chunk(std::string_view type, const Bytes& data);
// The 13 data bytes of an IHDR chunk.
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
           uint8_t interlace = 0, uint8_t compression = 0, uint8_t filter = 0);
Bytes IhdrChunk(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
                uint8_t interlace = 0);
Bytes IendChunk();
// The signature followed by the given chunks.
Bytes Png(const std::vector<Bytes>& chunks);
// A complete zlib stream.
Bytes Zlib(const Bytes& raw, int level = 9);

// A whole PNG file: IHDR, PLTE/tRNS when given, one IDAT with unfiltered rows, IEND.
// `pixels` holds the rows without filter bytes.
Bytes MakePng(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t color_type,
              const Bytes& pixels, const Bytes& plte = {}, const Bytes& trns = {});

// Gives every whole chunk after the signature its correct CRC again, up to the first chunk
// whose length runs past the end.
void FixChunkCrcs(Bytes& file);

}  // namespace tp::test
