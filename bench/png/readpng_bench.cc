// Decoding speed of ReadPng over in-memory files of the common layouts.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <vector>

#include "input/lookahead.h"
#include "input/png/png.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutBe32(Bytes& b, uint32_t v) {
  // Most significant byte first, as PNG stores its integers: 2048 (0x800) goes out as 00 00 08 00.
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void AddChunk(Bytes& file, std::string_view type, const Bytes& data) {
  PutBe32(file, uint32_t(data.size()));
  file.insert(file.end(), type.begin(), type.end());
  file.insert(file.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length field, so it starts from the four type
  // bytes alone.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  // zlib's crc32 returns its initial value when given a null pointer, which an empty vector may
  // hold; the guard keeps the type's CRC for IEND.
  if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));
  PutBe32(file, uint32_t(crc));
}

// A smooth picture with noise, every row filtered with `filter`; not interlaced.
Bytes MakeFile(uint32_t w, uint32_t h, uint8_t color_type, int channels, uint8_t filter) {
  std::mt19937 rng(1);
  const size_t row = size_t(w) * channels;
  Bytes raw;
  // Each row takes one extra byte, for the filter type in front of it.
  raw.reserve((row + 1) * h);
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(filter);
    // These bytes go in as the filtered data itself: filters undo modulo 256, so any byte value is
    // valid under each of them. For RGBA, i = 9 and y = 6 give pixel 2 and (2 + 6) / 4 = 2, plus
    // noise of 0 to 7.
    for (size_t i = 0; i < row; ++i) raw.push_back(uint8_t((i / channels + y) / 4 + rng() % 8));
  }
  // n goes in as the worst-case capacity and comes back as the real length, to which z is then
  // cut.
  uLongf n = compressBound(uLong(raw.size()));
  Bytes z(n);
  compress2(z.data(), &n, raw.data(), uLong(raw.size()), 6);
  z.resize(n);

  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  PutBe32(ihdr, w);
  PutBe32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, color_type, 0, 0, 0});
  AddChunk(file, "IHDR", ihdr);
  if (color_type == 3) {
    // 256 entries of three bytes, so every 8-bit index the rows can hold has a colour.
    Bytes plte(768);
    for (size_t i = 0; i < plte.size(); ++i) plte[i] = uint8_t(i);
    AddChunk(file, "PLTE", plte);
  }
  // IDAT in 64 KiB pieces, as encoders commonly write them.
  for (size_t off = 0; off < z.size(); off += 65536) {
    AddChunk(file, "IDAT", Bytes(z.begin() + off, z.begin() + std::min(z.size(), off + 65536)));
  }
  AddChunk(file, "IEND", {});
  return file;
}

void Run(benchmark::State& state, const Bytes& file, size_t pixels) {
  for (auto _ : state) {
    // A source is used up by one decode, so each iteration starts with a fresh one at position 0.
    tp::MemorySource src(file);
    tp::LookaheadStream in(src);
    auto im = tp::ReadPng(in);
    if (!im) state.SkipWithError(im.error().text.c_str());
    benchmark::DoNotOptimize(im);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * pixels));
}

void BM_Rgba8Paeth(benchmark::State& state) {
  // Static, so the file is built once even when the library calls this function again to settle
  // the iteration count.
  static const Bytes file = MakeFile(2048, 2048, 6, 4, 4);
  Run(state, file, 2048 * 2048);
}
void BM_Rgb8Sub(benchmark::State& state) {
  static const Bytes file = MakeFile(2048, 2048, 2, 3, 1);
  Run(state, file, 2048 * 2048);
}
void BM_Rgb8Average(benchmark::State& state) {
  static const Bytes file = MakeFile(2048, 2048, 2, 3, 3);
  Run(state, file, 2048 * 2048);
}
void BM_Gray8Up(benchmark::State& state) {
  static const Bytes file = MakeFile(2048, 2048, 0, 1, 2);
  Run(state, file, 2048 * 2048);
}
void BM_Paletted8None(benchmark::State& state) {
  static const Bytes file = MakeFile(2048, 2048, 3, 1, 0);
  Run(state, file, 2048 * 2048);
}
// Many short rows: the per-row overhead of decompression and conversion.
void BM_NarrowRgba8(benchmark::State& state) {
  // 4 x 1048576 pixels, as many as 2048 x 2048, but in rows of only 16 bytes plus the filter byte.
  static const Bytes file = MakeFile(4, 1 << 20, 6, 4, 4);
  Run(state, file, 4 << 20);
}

// Photos as an ordinary encoder writes them: a mix of filters, long IDAT runs.
const Bytes& FileBytes(const char* path) {
  // A returned reference holds only until another path is added, since growing the vector moves
  // its entries.
  static std::vector<std::pair<const char*, Bytes>> cache;
  for (auto& [p, b] : cache) {
    if (p == path) return b;
  }
  std::ifstream f(path, std::ios::binary);
  cache.emplace_back(path, Bytes(std::istreambuf_iterator<char>(f), {}));
  return cache.back().second;
}

void RunFile(benchmark::State& state, const char* path) {
  const Bytes& file = FileBytes(path);
  // A file that cannot be opened reads as empty, so it ends up here too.
  if (file.empty()) {
    state.SkipWithError("missing input file");
    return;
  }
  // The pixel count is fixed, not read from the file: the reported rate holds only for photos of
  // this size.
  Run(state, file, 3674 * 2449);
}
void BM_PhotoRgb8(benchmark::State& state) { RunFile(state, TP_PNG_BENCH_RGB); }
void BM_PhotoRgba8(benchmark::State& state) { RunFile(state, TP_PNG_BENCH_RGBA); }

BENCHMARK(BM_PhotoRgb8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoRgba8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgba8Paeth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb8Sub)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb8Average)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gray8Up)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paletted8None)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NarrowRgba8)->Unit(benchmark::kMillisecond);

}  // namespace
