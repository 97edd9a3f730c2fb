/*
 * Assembles GIF files piece by piece for tests, with control over the LZW stream inside. An
 * image's indices go through row interlacing if asked, LZW encoding to codes with widths, packing
 * into bytes and splitting into sub-blocks, then land behind the frame's descriptor. The builder
 * appends to one byte buffer and checks no order, so callers must add the header first and the
 * trailer last. Encoder and width tracker both start afresh at a clear code, which keeps widths in
 * step with a decoder's table.
 */
#include "gif_builder.h"

#include <map>
#include <utility>

namespace tp::test {

// Codes fill bytes from the low bit up. Code 4 then 0 then 6, each 3 bits wide, make 0x184 in 9
// bits: 0x84 goes out and one set bit waits. The value is not masked, so it must fit its width.
void CodePacker::Put(uint32_t value, uint32_t width) {
  bits_ |= uint64_t{value} << count_;
  count_ += width;
  while (count_ >= 8) {
    out_.push_back(static_cast<uint8_t>(bits_));
    bits_ >>= 8;
    count_ -= 8;
  }
}

std::vector<uint8_t> CodePacker::Done() {
  if (count_ > 0) out_.push_back(static_cast<uint8_t>(bits_));
  bits_ = 0;
  count_ = 0;
  return std::move(out_);
}

std::vector<uint8_t> PackCodes(std::span<const Code> codes) {
  CodePacker p;
  for (const Code& c : codes) p.Put(c.value, c.width);
  return p.Done();
}

CodeWidths::CodeWidths(int min_code_size)
    : clear_(1u << min_code_size), min_width_(min_code_size + 1) {
  Reset();
}

// Follows a decoder's table: the first code after a clear adds no entry, each later one adds one
// until 4096. With a minimum size of 2, next_ starts at 6; the third code brings it to 8, so the
// fourth is 4 bits wide.
void CodeWidths::Saw(uint32_t value) {
  if (value == clear_) {
    Reset();
    return;
  }
  if (value == clear_ + 1) return;
  if (has_prev_ && next_ < 4096) {
    ++next_;
    if (next_ == (1u << width_) && width_ < 12) ++width_;
  }
  has_prev_ = true;
}

void CodeWidths::Reset() {
  next_ = clear_ + 2;
  width_ = min_width_;
  has_prev_ = false;
}

std::vector<Code> WithWidths(std::span<const uint32_t> values, int min_code_size) {
  CodeWidths t(min_code_size);
  std::vector<Code> codes;
  for (uint32_t v : values) {
    // The width is read before Saw, because a code is written at the width in force before it
    // changes the table.
    codes.push_back({v, t.width()});
    t.Saw(v);
  }
  return codes;
}

LzwStream EncodeLzw(std::span<const uint8_t> indices, int min_code_size,
                    const LzwOptions& options) {
  const uint32_t clear = 1u << min_code_size;
  LzwStream s;
  CodeWidths t(min_code_size);
  // Maps a known string's code plus one more index to the code of the longer string.
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
  uint32_t next = clear + 2;  // the encoder defines each entry one code before the decoder
  size_t full_run = 0;
  auto emit = [&](uint32_t v) {
    if (t.full()) ++s.codes_while_full;
    s.codes.push_back({v, t.width()});
    t.Saw(v);
  };
  auto reset = [&] {
    emit(clear);
    ++s.clears;
    dict.clear();
    next = clear + 2;
    full_run = 0;
  };
  if (options.clear_first) reset();
  bool have = false;
  uint32_t cur = 0;
  for (uint8_t b : indices) {
    if (!have) {
      cur = b;
      have = true;
      continue;
    }
    auto it = dict.find({cur, b});
    if (it != dict.end()) {
      cur = it->second;
      continue;
    }
    emit(cur);
    cur = b;
    if (next < 4096) {
      // cur already holds b, so the prefix is taken from the code just emitted.
      dict[{s.codes.back().value, b}] = next++;
      if (next == 4096) {
        ++s.table_fills;
        // A clear here loses nothing: cur is a single index, which needs no dictionary entry.
        if (options.clear_when_full) reset();
      }
    } else if (!options.clear_when_full && ++full_run >= options.codes_while_full) {
      // The run counts codes emitted after the one that filled the table.
      reset();
    }
  }
  if (have) emit(cur);
  if (options.end_code) emit(clear + 1);
  return s;
}

// The length takes one byte, so block_size must be 1 to 255. At 255, 600 bytes split into 255, 255
// and 90; empty data gives just the terminator, if asked for.
std::vector<uint8_t> SubBlocks(std::span<const uint8_t> data, size_t block_size, bool terminator) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < data.size(); i += block_size) {
    const size_t n = std::min(block_size, data.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + i, data.begin() + i + n);
  }
  if (terminator) out.push_back(0);
  return out;
}

size_t ColorTable::size() const { return size_t{2} << size_bits(); }

// Finds the smallest power of two that holds the colours: 3 colours give 1, a table of 4. Up to
// 256 colours give at most 7, which fits the three-bit field.
uint8_t ColorTable::size_bits() const {
  uint8_t bits = 0;
  while ((size_t{2} << bits) < colors.size()) ++bits;
  return bits;
}

// Distinct for n up to 256; past that every channel wraps and colours repeat.
std::vector<Rgb> DistinctColors(size_t n) {
  std::vector<Rgb> c;
  for (size_t i = 0; i < n; ++i) {
    c.push_back(
        {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7 + 3)});
  }
  return c;
}

GifBuilder& GifBuilder::Header(uint16_t width, uint16_t height, const ColorTable& global,
                               const std::string& signature) {
  bytes_.insert(bytes_.end(), signature.begin(), signature.end());
  bytes_.insert(bytes_.end(), {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                               static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8)});
  bytes_.push_back(global.present() ? static_cast<uint8_t>(0x80 | global.size_bits()) : 0);
  bytes_.push_back(0);  // background
  bytes_.push_back(0);  // aspect
  Table(global);
  return *this;
}

GifBuilder& GifBuilder::GraphicControl(bool transparent, uint8_t index) {
  // The index is written even when the flag is off. The delay is 10 hundredths of a second.
  bytes_.insert(bytes_.end(),
                {0x21, 0xF9, 4, static_cast<uint8_t>(transparent ? 1 : 0), 10, 0, index, 0});
  return *this;
}

GifBuilder& GifBuilder::Comment(const std::string& text) {
  bytes_.insert(bytes_.end(), {0x21, 0xFE});
  auto blocks = SubBlocks(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  bytes_.insert(bytes_.end(), blocks.begin(), blocks.end());
  return *this;
}

GifBuilder& GifBuilder::Application(const std::string& id, std::span<const uint8_t> data) {
  bytes_.insert(bytes_.end(), {0x21, 0xFF, static_cast<uint8_t>(id.size())});
  bytes_.insert(bytes_.end(), id.begin(), id.end());
  auto blocks = SubBlocks(data);
  bytes_.insert(bytes_.end(), blocks.begin(), blocks.end());
  return *this;
}

GifBuilder& GifBuilder::PlainText() {
  bytes_.insert(bytes_.end(), {0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0});
  bytes_.insert(bytes_.end(), {5, 'h', 'e', 'l', 'l', 'o', 0});
  return *this;
}

void GifBuilder::Descriptor(const Frame& f) {
  bytes_.push_back(0x2C);
  for (uint16_t v : {f.left, f.top, f.width, f.height}) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
  }
  uint8_t flags = f.interlaced ? 0x40 : 0;
  if (f.local.present()) flags |= 0x80 | f.local.size_bits();
  bytes_.push_back(flags);
  // A local table sits between the flags and the code size, where the flags announce it.
  Table(f.local);
  bytes_.push_back(f.min_code_size);
}

void GifBuilder::Table(const ColorTable& t) {
  if (!t.present()) return;
  for (size_t i = 0; i < t.size(); ++i) {
    // The declared size is a power of two, so missing entries are padded with black.
    Rgb c = i < t.colors.size() ? t.colors[i] : Rgb{0, 0, 0};
    bytes_.insert(bytes_.end(), c.begin(), c.end());
  }
}

GifBuilder& GifBuilder::Image(const Frame& f) {
  std::vector<uint8_t> order =
      f.interlaced ? InterlaceRows(f.indices, f.width, f.height) : f.indices;
  auto packed = PackCodes(EncodeLzw(order, f.min_code_size, f.lzw).codes);
  return ImageWithData(f, SubBlocks(packed, f.block_size));
}

// The data goes in as given, so it must already be in sub-blocks; the frame's indices and LZW
// options are not used.
GifBuilder& GifBuilder::ImageWithData(const Frame& f, std::span<const uint8_t> data) {
  Descriptor(f);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

GifBuilder& GifBuilder::Trailer() {
  bytes_.push_back(0x3B);
  return *this;
}

GifBuilder& GifBuilder::Raw(std::span<const uint8_t> data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

// Ten rows come out as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9. The indices must cover width times height.
std::vector<uint8_t> InterlaceRows(std::span<const uint8_t> indices, size_t width, size_t height) {
  std::vector<uint8_t> out;
  const size_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (size_t y = start[pass]; y < height; y += step[pass]) {
      out.insert(out.end(), indices.begin() + y * width, indices.begin() + (y + 1) * width);
    }
  }
  return out;
}

}  // namespace tp::test
