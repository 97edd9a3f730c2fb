#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

// PNG files read back from first principles, sharing nothing with the product: chunk walking,
// inflating and unfiltering, and the row filters from their definitions.
namespace tp::test {

struct PngChunk {
  std::string type;
  Bytes data;
  bool crc_ok = false;
};

// The chunks after the 8-byte signature. `error` names the first fault of the layout (a bad
// signature, a cut or overrunning chunk) and the chunks before it are returned.
std::vector<PngChunk> ReadChunks(const Bytes& file, std::string& error);
// The same, with a fault of the layout as a failure of the current test.
std::vector<PngChunk> SplitChunks(const Bytes& file);

// An 8-bit RGBA, uninterlaced PNG read back.
struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<std::string> chunks;  // chunk types in file order
  Bytes zlib;                       // all IDAT data joined
  std::vector<size_t> idat_sizes;
  Bytes raw;      // inflated: filter byte + row bytes per row
  Bytes filters;  // filter type of each row
  Bytes rgba;     // unfiltered pixels, 4 bytes each
};

// Reads any valid 8-bit RGBA, uninterlaced file; an empty `error` means it was read, and
// otherwise names the first fault (CRC, header, last chunk, image data or filter type).
Decoded ReadRgbaPng(const Bytes& file, std::string& error);

// Reads a file as the product writes it, every fault a failure of the current test: signature,
// CRCs, IHDR then only IDAT chunks then an empty IEND, 8-bit RGBA uninterlaced, a zlib stream
// with header 78 9C that ends exactly with the data and a correct Adler-32.
Decoded DecodeWritten(const Bytes& file);

// The value row filter `type` predicts for a byte from its left (a), above (b) and upper-left
// (c) neighbours, or -1 for a type outside 0-4.
int ReferencePredictor(int type, int a, int b, int c);
// Filters `n` bytes of 4-byte pixels in `cur` with `type` against `prev` (nullptr for the
// first row).
Bytes NaiveFilter(int type, const uint8_t* cur, const uint8_t* prev, size_t n);
// The filter the writer's cost rule picks, computed with full sums over every candidate.
int NaiveChoice(const uint8_t* cur, const uint8_t* prev, size_t n);

}  // namespace tp::test
