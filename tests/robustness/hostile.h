#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tp::robust {

// Files whose headers claim huge pictures while carrying little data. `data_bytes` is how
// much image data follows (uncompressed for PNG, in entropy-coded or LZW bytes otherwise).
std::vector<uint8_t> HostilePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
                                bool interlaced, size_t data_bytes);
std::vector<uint8_t> HostileGif(uint16_t width, uint16_t height, bool interlaced,
                                size_t data_bytes);
// A one- or three-component JPEG with one scan whose Huffman codes are all zero bits, so that
// `data_bytes` zero bytes decode to many flat blocks: a sequential scan, or the first DC scan
// or a first AC scan of the first component of a progressive file.
enum class JpegScan { kSequential, kProgressiveDc, kProgressiveAc };
std::vector<uint8_t> HostileJpeg(uint16_t width, uint16_t height, int components, JpegScan scan,
                                 size_t data_bytes);
// A progressive grey JPEG with a DC scan over every block followed by `scans` AC refinement
// scans of the full band, each a few bytes long.
std::vector<uint8_t> ManyScansJpeg(uint16_t width, uint16_t height, int scans);

}  // namespace tp::robust
