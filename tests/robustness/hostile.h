#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bytes.h"

namespace tp::test {

// Files whose headers claim huge pictures while carrying little data. `data_bytes` is how
// much image data follows (uncompressed for PNG, in entropy-coded or LZW bytes otherwise).
// Palette pictures get a palette of `palette_entries` colours.
Bytes HostilePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
                 bool interlaced, size_t data_bytes, int palette_entries = 2);
Bytes HostileGif(uint16_t width, uint16_t height, bool interlaced, size_t data_bytes);
// A one- or three-component JPEG with one scan whose Huffman codes are all zero bits, so that
// `data_bytes` zero bytes decode to many flat blocks: a sequential scan, or the first DC scan
// or a first AC scan of the first component of a progressive file.
enum class JpegScan { kSequential, kProgressiveDc, kProgressiveAc };
Bytes HostileJpeg(uint16_t width, uint16_t height, int components, JpegScan scan,
                  size_t data_bytes);
// A progressive grey JPEG with a DC scan over every block followed by `scans` AC refinement
// scans of the full band, each a few bytes long.
Bytes ManyScansJpeg(uint16_t width, uint16_t height, int scans);
// A progressive grey JPEG whose first AC scan sets the last coefficient (position 63) of every
// block, followed by `scans` refinement scans of positions 1..62 that are nothing but
// end-of-band runs: no block has anything to refine in them.
Bytes RefinementRunsJpeg(uint16_t width, uint16_t height, int scans);
// A progressive grey JPEG whose one first AC scan sets a coefficient in one block of `every`
// and skips the rest with end-of-band runs; the file then ends without an EOI marker.
Bytes SparseAcJpeg(uint16_t width, uint16_t height, int every);

}  // namespace tp::test
