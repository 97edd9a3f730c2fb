#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "png_reference.h"

// Test-side reading of written files, built from first principles so it shares nothing with the
// writer: chunk walking, inflating and unfiltering, and a full-sum reference of the filter choice.
namespace tp::testing {

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
  bool crc_ok = false;
};

// Splits a file after its 8-byte signature into chunks; fails the current test on a malformed
// layout and returns what it could read.
std::vector<Chunk> SplitChunks(const std::vector<uint8_t>& file);

struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> zlib;     // all IDAT data joined
  std::vector<uint8_t> raw;      // inflated: filter byte + row bytes per row
  std::vector<uint8_t> filters;  // filter type of each row
  std::vector<uint8_t> rgba;     // unfiltered pixels, 4 bytes each
  std::vector<size_t> idat_sizes;
};

// Checks signature, chunk order, CRCs, IHDR fields, zlib header and Adler-32 (as test failures)
// and decodes the pixels.
Decoded DecodeWritten(const std::vector<uint8_t>& file);

// Filters `n` bytes of `cur` with `type` against `prev` (nullptr for the first row).
std::vector<uint8_t> NaiveFilter(int type, const uint8_t* cur, const uint8_t* prev, size_t n);
// The filter the cost rule picks, computed with full sums over every candidate.
int NaiveChoice(const uint8_t* cur, const uint8_t* prev, size_t n);

}  // namespace tp::testing
