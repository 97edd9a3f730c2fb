#include "hostile.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <string>

namespace tp::robust {
namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Put16Le(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

void Chunk(std::vector<uint8_t>& b, const char* type, const std::vector<uint8_t>& data) {
  Put32(b, uint32_t(data.size()));
  const size_t start = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  Put32(b, crc32(crc32(0, nullptr, 0), b.data() + start, uInt(b.size() - start)));
}

void Segment(std::vector<uint8_t>& b, uint8_t marker, const std::vector<uint8_t>& data) {
  b.push_back(0xff);
  b.push_back(marker);
  Put16(b, uint16_t(data.size() + 2));
  b.insert(b.end(), data.begin(), data.end());
}

// A Huffman table holding the given symbols with codes of lengths 1, 2, 3, ...: the first
// symbol's code is the single bit 0.
void Dht(std::vector<uint8_t>& b, uint8_t class_id, const std::vector<uint8_t>& symbols) {
  std::vector<uint8_t> d = {class_id};
  for (int len = 1; len <= 16; ++len) d.push_back(len <= int(symbols.size()) ? 1 : 0);
  d.insert(d.end(), symbols.begin(), symbols.end());
  Segment(b, 0xc4, d);
}

void Sof(std::vector<uint8_t>& b, uint8_t marker, uint16_t w, uint16_t h, int components) {
  std::vector<uint8_t> d = {8};
  Put16(d, h);
  Put16(d, w);
  d.push_back(uint8_t(components));
  for (int i = 0; i < components; ++i) {
    d.push_back(uint8_t(i + 1));
    d.push_back(i == 0 && components == 3 ? 0x22 : 0x11);
    d.push_back(0);
  }
  Segment(b, marker, d);
}

void Sos(std::vector<uint8_t>& b, int components, uint8_t ss, uint8_t se, uint8_t ah_al) {
  std::vector<uint8_t> d = {uint8_t(components)};
  for (int i = 0; i < components; ++i) {
    d.push_back(uint8_t(i + 1));
    d.push_back(0x00);
  }
  d.insert(d.end(), {ss, se, ah_al});
  Segment(b, 0xda, d);
}

// Entropy-coded bits, most significant first, with a zero byte stuffed after each 0xFF.
class JpegBits {
 public:
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = acc_ << 1 | ((v >> i) & 1);
      if (++nbits_ == 8) {
        out_.push_back(uint8_t(acc_));
        if (uint8_t(acc_) == 0xff) out_.push_back(0);
        acc_ = 0;
        nbits_ = 0;
      }
    }
  }
  // Pads the last byte with one bits and hands the bytes over.
  std::vector<uint8_t> Done() {
    if (nbits_) Put(0x7f, 8 - nbits_);
    return std::move(out_);
  }

 private:
  std::vector<uint8_t> out_;
  uint32_t acc_ = 0;
  int nbits_ = 0;
};

void JpegStart(std::vector<uint8_t>& b) {
  b = {0xff, 0xd8};
  std::vector<uint8_t> q(65, 1);  // table 0, 8-bit precision, every step 1
  q[0] = 0;
  Segment(b, 0xdb, q);
}

}  // namespace

std::vector<uint8_t> HostilePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
                                bool interlaced, size_t data_bytes, int palette_entries) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  Put32(ihdr, width);
  Put32(ihdr, height);
  ihdr.insert(ihdr.end(), {depth, color_type, 0, 0, uint8_t(interlaced)});
  Chunk(b, "IHDR", ihdr);
  if (color_type == 3) {
    std::vector<uint8_t> plte;
    for (int i = 0; i < palette_entries; ++i) {
      plte.insert(plte.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    }
    Chunk(b, "PLTE", plte);
  }
  // Zero bytes: every row's filter type is None, so the data is valid as far as it goes.
  std::vector<uint8_t> raw(data_bytes, 0);
  uLongf len = compressBound(uLong(raw.size()));
  std::vector<uint8_t> z(len);
  compress2(z.data(), &len, raw.data(), uLong(raw.size()), 9);
  z.resize(len);
  Chunk(b, "IDAT", z);
  Chunk(b, "IEND", {});
  return b;
}

std::vector<uint8_t> HostileGif(uint16_t width, uint16_t height, bool interlaced,
                                size_t data_bytes) {
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16Le(b, width);
  Put16Le(b, height);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // a two-entry global table
  b.push_back(0x2c);
  Put16Le(b, 0);
  Put16Le(b, 0);
  Put16Le(b, width);
  Put16Le(b, height);
  b.push_back(interlaced ? 0x40 : 0);
  b.push_back(2);  // minimum code size
  // A clear code, index 0, then each time the code of the entry being made (the previous
  // string plus its first index), so strings grow by one per code: the most pixels per bit.
  std::vector<uint8_t> codes;
  uint32_t acc = 0, nbits = 0, width_bits = 3, next = 6;
  auto emit = [&](uint32_t code) {
    acc |= code << nbits;
    nbits += width_bits;
    while (nbits >= 8) {
      codes.push_back(uint8_t(acc));
      acc >>= 8;
      nbits -= 8;
    }
  };
  emit(4);
  emit(0);
  while (codes.size() < data_bytes) {
    if (next < 4096) {
      emit(next++);
      if (next == (1u << width_bits) && width_bits < 12) ++width_bits;
    } else {
      emit(4095);  // the table is full: repeat its longest string
    }
  }
  for (size_t i = 0; i < codes.size(); i += 255) {
    const size_t n = std::min<size_t>(255, codes.size() - i);
    b.push_back(uint8_t(n));
    b.insert(b.end(), codes.begin() + i, codes.begin() + i + n);
  }
  b.push_back(0);
  b.push_back(0x3b);
  return b;
}

std::vector<uint8_t> HostileJpeg(uint16_t width, uint16_t height, int components, JpegScan scan,
                                 size_t data_bytes) {
  std::vector<uint8_t> b;
  JpegStart(b);
  Sof(b, scan == JpegScan::kSequential ? 0xc0 : 0xc2, width, height, components);
  Dht(b, 0x00, {0});     // DC: category 0, a zero difference
  Dht(b, 0x10, {0x00});  // AC: end of block (of band)
  switch (scan) {
    case JpegScan::kSequential:
      Sos(b, components, 0, 63, 0);
      break;
    case JpegScan::kProgressiveDc:
      Sos(b, components, 0, 0, 0);
      break;
    case JpegScan::kProgressiveAc:
      Sos(b, 1, 1, 63, 0);
      break;
  }
  b.insert(b.end(), data_bytes, 0);
  b.insert(b.end(), {0xff, 0xd9});
  return b;
}

std::vector<uint8_t> ManyScansJpeg(uint16_t width, uint16_t height, int scans) {
  std::vector<uint8_t> b;
  JpegStart(b);
  Sof(b, 0xc2, width, height, 1);
  Dht(b, 0x00, {0});
  // AC: an end-of-band run of 2^14 plus 14 extra bits (up to 32767 blocks), or of 1 block.
  Dht(b, 0x10, {0xe0, 0x00});
  const int64_t blocks = int64_t((width + 7) / 8) * ((height + 7) / 8);
  // DC first scan, point transform 1: one zero bit per block.
  Sos(b, 1, 0, 0, 0x01);
  b.insert(b.end(), size_t((blocks + 7) / 8), 0);
  // Every block's band is empty: runs of 32767 blocks, then single blocks for the rest.
  JpegBits runs;
  int64_t left = blocks;
  for (; left >= 32767; left -= 32767) runs.Put(0b0'11111111111111, 15);
  for (; left > 0; --left) runs.Put(0b10, 2);
  const std::vector<uint8_t> ac = runs.Done();
  // A first AC scan at point transform 1, then refinement scans of the same band at 1 again:
  // each refinement walks every block, which is the work a small file can ask for.
  Sos(b, 1, 1, 63, 0x01);
  b.insert(b.end(), ac.begin(), ac.end());
  for (int i = 0; i < scans; ++i) {
    Sos(b, 1, 1, 63, 0x10);
    b.insert(b.end(), ac.begin(), ac.end());
  }
  b.insert(b.end(), {0xff, 0xd9});
  return b;
}

std::vector<uint8_t> RefinementRunsJpeg(uint16_t width, uint16_t height, int scans) {
  std::vector<uint8_t> b;
  JpegStart(b);
  Sof(b, 0xc2, width, height, 1);
  const int64_t blocks = int64_t((width + 7) / 8) * ((height + 7) / 8);
  Dht(b, 0x00, {0});
  JpegBits dc;
  for (int64_t i = 0; i < blocks; ++i) dc.Put(0, 1);
  Sos(b, 1, 0, 0, 0x00);
  const auto dc_bytes = dc.Done();
  b.insert(b.end(), dc_bytes.begin(), dc_bytes.end());
  // AC: 0 is one coefficient of size 1, 10 an end-of-band run of 2^14 plus 14 bits.
  Dht(b, 0x10, {0x01, 0xe0});
  JpegBits first;
  for (int64_t i = 0; i < blocks; ++i) first.Put(0b01, 2);  // the coefficient, sign positive
  Sos(b, 1, 63, 63, 0x00);
  const auto first_bytes = first.Done();
  b.insert(b.end(), first_bytes.begin(), first_bytes.end());
  JpegBits runs;
  for (int64_t left = blocks; left > 0;) {
    const int64_t n = std::min<int64_t>(left, 32767);
    runs.Put(0b10, 2);
    runs.Put(n >= (1 << 14) ? uint32_t(n - (1 << 14)) : 0, 14);
    left -= n >= (1 << 14) ? n : left;
  }
  const auto run_bytes = runs.Done();
  for (int i = 0; i < scans; ++i) {
    Sos(b, 1, 1, 62, 0x10);
    b.insert(b.end(), run_bytes.begin(), run_bytes.end());
  }
  b.insert(b.end(), {0xff, 0xd9});
  return b;
}

std::vector<uint8_t> SparseAcJpeg(uint16_t width, uint16_t height, int every) {
  std::vector<uint8_t> b;
  JpegStart(b);
  Sof(b, 0xc2, width, height, 1);
  const int64_t blocks = int64_t((width + 7) / 8) * ((height + 7) / 8);
  // AC: 0 is one coefficient of size 1, 10 a run of 2^r plus r bits that skips exactly
  // every - 1 blocks, 110 end of this band.
  const int skip = every - 1;
  const int r = std::bit_width(unsigned(skip)) - 1;
  Dht(b, 0x10, {0x01, uint8_t(r << 4), 0x00});
  JpegBits data;
  for (int64_t i = 0; i < blocks; i += every) {
    data.Put(0b01, 2);
    data.Put(0b110, 3);
    data.Put(0b10, 2);
    data.Put(uint32_t(skip - (1 << r)), r);
  }
  Sos(b, 1, 1, 63, 0x00);
  const auto bytes = data.Done();
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}

}  // namespace tp::robust
