/*
 * Times three kinds of inner loop apart from the file readers: the JPEG inverse DCT, the
 * conversion of image rows to straight RGBA8, and JPEG Huffman decoding. Inputs come from
 * generators with fixed seeds and are built before the timed loop, so runs work on the same data.
 * The row benchmarks each prepare an image and pass it to Rows, which does the timing. The Huffman
 * benchmark decodes a stream that EncodeSymbols wrote with the same code table.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "common/io.h"
#include "imagemodel/image.h"
#include "input/jpeg/bitreader.h"
#include "input/jpeg/huffman.h"
#include "input/jpeg/idct.h"
#include "input/lookahead.h"

namespace {

// The instruction set numbered range(0) when this build and this processor have it.
bool IsaHere(benchmark::State& state, tp::Isa* isa) {
  // When nothing matches, isa stays unset and the benchmark is already marked as skipped, so the
  // caller must return at once.
  for (tp::Isa here : tp::IsasHere()) {
    if (int64_t(here) == state.range(0)) {
      *isa = here;
      state.SetLabel(tp::IsaName(here));
      return true;
    }
  }
  state.SkipWithError("not supported on this processor");
  return false;
}

// ---- JPEG inverse DCT ----

// Blocks shaped like a photo at high quality: a DC term and a handful of low-frequency terms
// (dense = false), or every coefficient set (dense = true).
std::vector<int32_t> Blocks(bool dense) {
  std::mt19937 rng(1);
  // 4096 blocks of 64 coefficients, stored one after another.
  std::vector<int32_t> b(64 * 4096, 0);
  for (size_t i = 0; i < b.size(); i += 64) {
    b[i] = static_cast<int32_t>(rng() % 200) - 100;
    // A sparse block gets 0 to 11 draws. Positions may repeat, so it can end up with fewer terms
    // than draws.
    const int n = dense ? 64 : static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      const size_t pos = dense ? size_t(k) : rng() % 28;  // low frequencies sit in the corner
      b[i + pos] = static_cast<int32_t>(rng() % 31) - 15;
    }
  }
  return b;
}

// range(0): the form's instruction set.
void Idct(benchmark::State& state, bool dense) {
  tp::Isa isa;
  if (!IsaHere(state, &isa)) return;
  const tp::jpeg::IdctFn kernel = tp::jpeg::ChooseIdctFor(isa).block;
  const std::vector<int32_t> blocks = Blocks(dense);
  std::array<int32_t, 64> quant;
  // Steps grow with frequency, from 2 in the first entry to 2 + 7 + 7 = 16 in the last.
  for (int i = 0; i < 64; ++i) quant[i] = 2 + (i % 8) + (i / 8);
  std::vector<uint8_t> out(64 * 64);  // a 64-sample-wide strip, one block after another
  for (auto _ : state) {
    for (size_t i = 0; i < blocks.size(); i += 64) {
      // Eight blocks fill the strip from left to right and the ninth starts over at column 0:
      // block 11 lands at (11 % 8) * 8 = 24. The last argument is the strip's row stride.
      kernel(&blocks[i], quant.data(), &out[(i / 64 % 8) * 8], 64);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(blocks.size() / 64));
}

// Registers instruction sets 0 to 3 whatever the machine; IsaHere skips those it lacks.
BENCHMARK_CAPTURE(Idct, Sparse, false)->DenseRange(0, 3)->ArgName("isa");
BENCHMARK_CAPTURE(Idct, Dense, true)->DenseRange(0, 3)->ArgName("isa");

// ---- Row conversion to straight RGBA8 ----

constexpr int64_t kWidth = 3648, kRows = 16;

void FillRandom(uint8_t* pix, int64_t bytes) {
  std::mt19937 rng(2);
  for (int64_t i = 0; i < bytes; ++i) pix[i] = uint8_t(rng());
}

// The timed loop shared by the row benchmarks. Every row overwrites the same buffer, and the items
// counted are pixels.
void Rows(benchmark::State& state, const tp::Image& im) {
  std::vector<uint8_t> out(size_t(kWidth) * 4);
  for (auto _ : state) {
    for (int64_t y = 0; y < kRows; ++y) {
      im.RowToStraightRGBA8(y, out.data());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kRows);
}

void RowsPlanar(benchmark::State& state, tp::SubsampleRatio ratio, tp::PlaneColors colors) {
  auto im = tp::PlanarImage::Make(tp::Rect(0, 0, kWidth, kRows), ratio);
  FillRandom(im->Y(), im->YStride() * kRows);
  // Chroma planes have fewer rows when the ratio subsamples vertically: a block height of 2 turns
  // 16 rows into 8.
  FillRandom(im->Cb(), im->CStride() * kRows / tp::ChromaBlockHeight(ratio));
  FillRandom(im->Cr(), im->CStride() * kRows / tp::ChromaBlockHeight(ratio));
  im->SetColors(colors);
  Rows(state, *im);
}
BENCHMARK_CAPTURE(RowsPlanar, YCbCr444, tp::SubsampleRatio::k444, tp::PlaneColors::kYCbCr);
BENCHMARK_CAPTURE(RowsPlanar, YCbCr420, tp::SubsampleRatio::k420, tp::PlaneColors::kYCbCr);
BENCHMARK_CAPTURE(RowsPlanar, YCbCr411, tp::SubsampleRatio::k411, tp::PlaneColors::kYCbCr);
BENCHMARK_CAPTURE(RowsPlanar, RGB444, tp::SubsampleRatio::k444, tp::PlaneColors::kRGB);

// Im must offer Make, Pix and Stride. The opaque option also assumes four bytes per pixel with
// alpha last, so the grey benchmark passes false.
template <class Im>
void RowsPacked(benchmark::State& state, bool opaque) {
  auto im = Im::Make(tp::Rect(0, 0, kWidth, kRows));
  FillRandom(im->Pix(), im->Stride() * kRows);
  if (opaque) {
    for (int64_t i = 3; i < im->Stride() * kRows; i += 4) im->Pix()[i] = 255;
  }
  Rows(state, *im);
}
void RowsPremulOpaque(benchmark::State& s) { RowsPacked<tp::PremulRGBA8Image>(s, true); }
void RowsPremulMixedAlpha(benchmark::State& s) { RowsPacked<tp::PremulRGBA8Image>(s, false); }
void RowsGray(benchmark::State& s) { RowsPacked<tp::Gray8Image>(s, false); }
BENCHMARK(RowsPremulOpaque);
BENCHMARK(RowsPremulMixedAlpha);
BENCHMARK(RowsGray);

void RowsCMYK(benchmark::State& state, tp::CmykSamples samples) {
  auto im = tp::CMYK8Image::Make(tp::Rect(0, 0, kWidth, kRows));
  FillRandom(im->Pix(), im->Stride() * kRows);
  im->SetSamples(samples);
  Rows(state, *im);
}
BENCHMARK_CAPTURE(RowsCMYK, Inverted, tp::CmykSamples::kInverted);
BENCHMARK_CAPTURE(RowsCMYK, Ycck, tp::CmykSamples::kYcck);

void RowsPaletted(benchmark::State& state) {
  auto im = tp::PalettedImage::Make(tp::Rect(0, 0, kWidth, kRows));
  FillRandom(im->Pix(), im->Stride() * kRows);
  // Random pixel bytes can be any index from 0 to 255, so the palette needs 256 entries before
  // they are set.
  im->palette.Grow(256, {0, 0, 0, 255});
  for (int i = 0; i < 256; ++i)
    im->palette.Set(i, {uint8_t(i), uint8_t(3 * i), uint8_t(7 * i), 255});
  Rows(state, *im);
}
BENCHMARK(RowsPaletted);

// ---- JPEG Huffman decoding ----

// The usual luminance AC table of a baseline file.
constexpr uint8_t kAcCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// Listed in order of increasing code length, matching the 162 codes that kAcCounts adds up to. The
// low four bits of a value give the number of magnitude bits that follow the code.
constexpr uint8_t kAcValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

struct HuffmanInput {
  std::vector<uint8_t> bytes;  // entropy-coded, 0xFF stuffed
  int64_t symbols = 0;
};

// Symbols drawn with probability 2^-length, each followed by its magnitude bits.
HuffmanInput EncodeSymbols(int64_t count) {
  struct Code {
    uint32_t bits;
    int len;
  };
  // Codes are assigned canonically: consecutive within a length, then shifted left for the next.
  // Length 2 gets 00 and 01, length 3 gets 100, and length 4 starts at 1010.
  std::vector<Code> codes;
  uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < kAcCounts[len - 1]; ++i) codes.push_back({code++, len});
    code <<= 1;
  }
  HuffmanInput in;
  std::mt19937 rng(3);
  // acc collects bits at its low end and n counts those not yet written, at most 7 between calls.
  // Older bits may stay above them, since the cast to a byte cuts them off.
  uint64_t acc = 0;
  int n = 0;
  auto put = [&](uint32_t bits, int len) {
    acc = acc << len | bits;
    n += len;
    while (n >= 8) {
      const uint8_t b = uint8_t(acc >> (n - 8));
      in.bytes.push_back(b);
      // In JPEG data 0xFF starts a marker, so a literal 0xFF byte is followed by a zero.
      if (b == 0xFF) in.bytes.push_back(0);
      n -= 8;
    }
  };
  while (in.symbols < count) {
    // A code of length L matches the top bits of 1 in 2^L draws, and no code is a prefix of
    // another, so at most one fits. Only 0xFFFF matches none; it adds no symbol and the loop draws
    // again.
    const uint32_t r = rng() & 0xFFFF;
    for (size_t s = 0; s < codes.size(); ++s) {
      if ((r >> (16 - codes[s].len)) != codes[s].bits) continue;
      put(codes[s].bits, codes[s].len);
      const int size = kAcValues[s] & 0x0F;
      if (size) put(rng() & ((1u << size) - 1), size);
      ++in.symbols;
      break;
    }
  }
  // With 3 bits pending, five of the ones complete the byte and the other two are never written;
  // with none pending, nothing is added.
  put(0x7F, 7);  // pad the last byte with ones
  return in;
}

void HuffmanDecode(benchmark::State& state) {
  const HuffmanInput in = EncodeSymbols(1 << 20);
  tp::jpeg::HuffmanTable table;
  table.Build(std::span<const uint8_t, 16>(kAcCounts), kAcValues);
  for (auto _ : state) {
    tp::MemorySource src(in.bytes);
    tp::LookaheadStream stream(src);
    tp::jpeg::BitReader bits(stream);
    int64_t sum = 0;
    // The stream has no end mark, so the loop relies on the symbol count from the encoder.
    for (int64_t i = 0; i < in.symbols; ++i) {
      int rs = 0;
      if (tp::jpeg::Decode(bits, table, &rs) != tp::jpeg::Fault::kNone) {
        state.SkipWithError("decoding failed");
        return;
      }
      const int size = rs & 0x0F;
      if (size) {
        // The bits must be available before Peek looks at them, and Drop then moves past them.
        // Skipping this step would make the next Decode start inside the magnitude bits.
        if (!bits.Ensure(size)) {
          state.SkipWithError("short data");
          return;
        }
        sum += tp::jpeg::Extend(bits.Peek(size), size);
        bits.Drop(size);
      }
    }
    // Using the sum keeps the compiler from discarding the decoded values.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * in.symbols);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.bytes.size()));
}
BENCHMARK(HuffmanDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
