#pragma once

// A small GIF writer for tests: every byte and every index of the files it makes is known,
// including deliberately odd code streams.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace tp::test {

struct Code {
  uint32_t value;
  uint32_t width;
};

// Codes packed least significant bit first, as image data holds them.
class CodePacker {
 public:
  void Put(uint32_t value, uint32_t width);
  // The whole bytes so far, without the last partial one.
  const std::vector<uint8_t>& bytes() const { return out_; }
  // Pads the last byte with zero bits and hands the bytes over.
  std::vector<uint8_t> Done();

 private:
  std::vector<uint8_t> out_;
  uint64_t bits_ = 0;
  uint32_t count_ = 0;
};

// Packs codes least significant bit first; the last byte is padded with zero bits.
std::vector<uint8_t> PackCodes(std::span<const Code> codes);

// The code width exactly as a decoder follows it: it starts at min_code_size + 1, grows as the
// table fills, and clear codes reset it.
class CodeWidths {
 public:
  explicit CodeWidths(int min_code_size);
  uint32_t width() const { return width_; }
  bool full() const { return next_ >= 4096; }
  // Call after a code of this value has been read.
  void Saw(uint32_t value);

 private:
  void Reset();
  uint32_t clear_, min_width_;
  uint32_t next_ = 0, width_ = 0;
  bool has_prev_ = false;
};

// Gives each code the width a decoder reads it with, assuming every code is valid: the width
// starts at min_code_size + 1 and grows as the table fills, and clear codes reset it.
std::vector<Code> WithWidths(std::span<const uint32_t> values, int min_code_size);

struct LzwOptions {
  bool clear_first = true;
  bool end_code = true;
  // With a full table: send a clear code at once, or keep sending 12-bit codes (a deferred
  // clear) and clear only after this many of them.
  bool clear_when_full = true;
  size_t codes_while_full = std::numeric_limits<size_t>::max();
};

struct LzwStream {
  std::vector<Code> codes;
  size_t table_fills = 0;       // times the table reached 4096 entries
  size_t codes_while_full = 0;  // codes sent while the table was full
  size_t clears = 0;
};

// Greedy LZW encoding of indices (each below 2^min_code_size).
LzwStream EncodeLzw(std::span<const uint8_t> indices, int min_code_size,
                    const LzwOptions& options = {});

// Cuts data into sub-blocks of at most block_size bytes, optionally with the 0 terminator.
std::vector<uint8_t> SubBlocks(std::span<const uint8_t> data, size_t block_size = 255,
                               bool terminator = true);

using Rgb = std::array<uint8_t, 3>;

// A colour table of 2, 4, ..., 256 entries: the given colours padded with black.
struct ColorTable {
  std::vector<Rgb> colors;
  bool present() const { return !colors.empty(); }
  size_t size() const;  // the padded size
  uint8_t size_bits() const;
};

// Colours 0..n-1 that differ from each other.
std::vector<Rgb> DistinctColors(size_t n);

struct Frame {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  ColorTable local;
  bool interlaced = false;
  uint8_t min_code_size = 8;
  std::vector<uint8_t> indices;  // natural row order
  LzwOptions lzw;
  size_t block_size = 255;
};

class GifBuilder {
 public:
  GifBuilder& Header(uint16_t width, uint16_t height, const ColorTable& global = {},
                     const std::string& signature = "GIF89a");
  GifBuilder& GraphicControl(bool transparent, uint8_t index);
  GifBuilder& Comment(const std::string& text);
  GifBuilder& Application(const std::string& id, std::span<const uint8_t> data);
  GifBuilder& PlainText();
  // Descriptor, local table, code size byte and the encoded, sub-blocked indices.
  GifBuilder& Image(const Frame& f);
  // Descriptor, local table, code size byte, then `data` exactly as given.
  GifBuilder& ImageWithData(const Frame& f, std::span<const uint8_t> data);
  GifBuilder& Trailer();
  GifBuilder& Raw(std::span<const uint8_t> data);

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void Descriptor(const Frame& f);
  void Table(const ColorTable& t);
  std::vector<uint8_t> bytes_;
};

// Rows in the order an interlaced frame stores them.
std::vector<uint8_t> InterlaceRows(std::span<const uint8_t> indices, size_t width, size_t height);

}  // namespace tp::test
