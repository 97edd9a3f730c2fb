#include "hostile.h"

#include <algorithm>
#include <bit>
#include <string>

#include "gif_builder.h"
#include "jpeg_builder.h"
#include "png_builder.h"

namespace tp::test {
namespace {

// A Huffman table holding the given symbols with codes of lengths 1, 2, 3, ...: the first
// symbol's code is the single bit 0.
void Dht(Bytes& b, uint8_t class_id, const Bytes& symbols) {
  Bytes d = {class_id};
  for (int len = 1; len <= 16; ++len) d.push_back(len <= int(symbols.size()) ? 1 : 0);
  d.insert(d.end(), symbols.begin(), symbols.end());
  Segment(b, 0xc4, d);
}

void Sof(Bytes& b, uint8_t marker, uint16_t w, uint16_t h, int components) {
  Bytes d = {8};
  PutBe16(d, h);
  PutBe16(d, w);
  d.push_back(uint8_t(components));
  for (int i = 0; i < components; ++i) {
    d.push_back(uint8_t(i + 1));
    d.push_back(i == 0 && components == 3 ? 0x22 : 0x11);
    d.push_back(0);
  }
  Segment(b, marker, d);
}

// A scan header followed by the scan's entropy-coded bytes.
void Scan(Bytes& b, int components, uint8_t ss, uint8_t se, uint8_t ah_al, const Bytes& data) {
  Bytes d = {uint8_t(components)};
  for (int i = 0; i < components; ++i) {
    d.push_back(uint8_t(i + 1));
    d.push_back(0x00);
  }
  d.insert(d.end(), {ss, se, ah_al});
  Segment(b, 0xda, d);
  b.insert(b.end(), data.begin(), data.end());
}

// The start of a file up to its frame header, with quantisation steps of 1.
Bytes JpegStart(uint8_t sof, uint16_t w, uint16_t h, int components) {
  Bytes b = {0xff, 0xd8};
  Bytes q(65, 1);  // table 0, 8-bit precision, every step 1
  q[0] = 0;
  Segment(b, 0xdb, q);
  Sof(b, sof, w, h, components);
  return b;
}

int64_t Blocks(uint16_t width, uint16_t height) {
  return int64_t((width + 7) / 8) * ((height + 7) / 8);
}

}  // namespace

Bytes HostilePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
                 bool interlaced, size_t data_bytes, int palette_entries) {
  std::vector<Bytes> chunks = {IhdrChunk(width, height, depth, color_type, uint8_t(interlaced))};
  if (color_type == 3) {
    Bytes plte;
    for (int i = 0; i < palette_entries; ++i) {
      plte.insert(plte.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    }
    chunks.push_back(Chunk("PLTE", plte));
  }
  // Zero bytes: every row's filter type is None, so the data is valid as far as it goes.
  chunks.push_back(Chunk("IDAT", Zlib(Bytes(data_bytes, 0))));
  chunks.push_back(IendChunk());
  return Png(chunks);
}

Bytes HostileGif(uint16_t width, uint16_t height, bool interlaced, size_t data_bytes) {
  GifBuilder gif;
  gif.Header(width, height, ColorTable{{{0, 0, 0}, {255, 255, 255}}});
  // A clear code, index 0, then each time the code of the entry being made (the previous
  // string plus its first index), so strings grow by one per code: the most pixels per bit.
  // The last partial byte is left out.
  CodeWidths widths(2);
  CodePacker codes;
  auto emit = [&](uint32_t code) {
    codes.Put(code, widths.width());
    widths.Saw(code);
  };
  emit(4);
  emit(0);
  // When the table is full, its longest string again.
  for (uint32_t next = 6; codes.bytes().size() < data_bytes;) emit(next < 4096 ? next++ : 4095);
  Frame f;
  f.width = width;
  f.height = height;
  f.interlaced = interlaced;
  f.min_code_size = 2;
  return gif.ImageWithData(f, SubBlocks(codes.bytes())).Trailer().bytes();
}

Bytes HostileJpeg(uint16_t width, uint16_t height, int components, JpegScan scan,
                  size_t data_bytes) {
  Bytes b = JpegStart(scan == JpegScan::kSequential ? 0xc0 : 0xc2, width, height, components);
  Dht(b, 0x00, {0});     // DC: category 0, a zero difference
  Dht(b, 0x10, {0x00});  // AC: end of block (of band)
  const Bytes zeros(data_bytes, 0);
  switch (scan) {
    case JpegScan::kSequential:
      Scan(b, components, 0, 63, 0, zeros);
      break;
    case JpegScan::kProgressiveDc:
      Scan(b, components, 0, 0, 0, zeros);
      break;
    case JpegScan::kProgressiveAc:
      Scan(b, 1, 1, 63, 0, zeros);
      break;
  }
  b.insert(b.end(), {0xff, 0xd9});
  return b;
}

Bytes ManyScansJpeg(uint16_t width, uint16_t height, int scans) {
  Bytes b = JpegStart(0xc2, width, height, 1);
  Dht(b, 0x00, {0});
  // AC: an end-of-band run of 2^14 plus 14 extra bits (up to 32767 blocks), or of 1 block.
  Dht(b, 0x10, {0xe0, 0x00});
  const int64_t blocks = Blocks(width, height);
  // DC first scan, point transform 1: one zero bit per block.
  Scan(b, 1, 0, 0, 0x01, Bytes(size_t((blocks + 7) / 8), 0));
  // Every block's band is empty: runs of 32767 blocks, then single blocks for the rest.
  JpegBits runs;
  int64_t left = blocks;
  for (; left >= 32767; left -= 32767) runs.Put(0b0'11111111111111, 15);
  for (; left > 0; --left) runs.Put(0b10, 2);
  const Bytes ac = runs.Done();
  // A first AC scan at point transform 1, then refinement scans of the same band at 1 again:
  // each refinement walks every block, which is the work a small file can ask for.
  Scan(b, 1, 1, 63, 0x01, ac);
  for (int i = 0; i < scans; ++i) Scan(b, 1, 1, 63, 0x10, ac);
  b.insert(b.end(), {0xff, 0xd9});
  return b;
}

Bytes RefinementRunsJpeg(uint16_t width, uint16_t height, int scans) {
  Bytes b = JpegStart(0xc2, width, height, 1);
  const int64_t blocks = Blocks(width, height);
  Dht(b, 0x00, {0});
  JpegBits dc;
  for (int64_t i = 0; i < blocks; ++i) dc.Put(0, 1);
  Scan(b, 1, 0, 0, 0x00, dc.Done());
  // AC: 0 is one coefficient of size 1, 10 an end-of-band run of 2^14 plus 14 bits.
  Dht(b, 0x10, {0x01, 0xe0});
  JpegBits first;
  for (int64_t i = 0; i < blocks; ++i) first.Put(0b01, 2);  // the coefficient, sign positive
  Scan(b, 1, 63, 63, 0x00, first.Done());
  JpegBits runs;
  for (int64_t left = blocks; left > 0;) {
    const int64_t n = std::min<int64_t>(left, 32767);
    runs.Put(0b10, 2);
    runs.Put(n >= (1 << 14) ? uint32_t(n - (1 << 14)) : 0, 14);
    left -= n >= (1 << 14) ? n : left;
  }
  const Bytes run_bytes = runs.Done();
  for (int i = 0; i < scans; ++i) Scan(b, 1, 1, 62, 0x10, run_bytes);
  b.insert(b.end(), {0xff, 0xd9});
  return b;
}

Bytes SparseAcJpeg(uint16_t width, uint16_t height, int every) {
  Bytes b = JpegStart(0xc2, width, height, 1);
  // AC: 0 is one coefficient of size 1, 10 a run of 2^r plus r bits that skips exactly
  // every - 1 blocks, 110 end of this band.
  const int skip = every - 1;
  const int r = std::bit_width(unsigned(skip)) - 1;
  Dht(b, 0x10, {0x01, uint8_t(r << 4), 0x00});
  const int64_t blocks = Blocks(width, height);
  JpegBits data;
  for (int64_t i = 0; i < blocks; i += every) {
    data.Put(0b01, 2);
    data.Put(0b110, 3);
    data.Put(0b10, 2);
    data.Put(uint32_t(skip - (1 << r)), r);
  }
  Scan(b, 1, 1, 63, 0x00, data.Done());
  return b;
}

}  // namespace tp::test
