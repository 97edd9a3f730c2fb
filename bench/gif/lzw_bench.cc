// The LZW decoder alone, over the code stream of the large benchmark GIF held in memory: the
// reader's block parsing and picture allocation left out.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "input/gif/lzw.h"

namespace tp::gif {
namespace {

using Bytes = std::vector<uint8_t>;

struct CodeStream {
  int min_code_size = 0;
  size_t width = 0, height = 0;
  Bytes data;  // the sub-blocks joined
};

// The first image's code stream; empty data when the file cannot be read or parsed.
CodeStream FirstImage(const char* path) {
  std::ifstream f(path, std::ios::binary);
  const Bytes g{std::istreambuf_iterator<char>(f), {}};
  CodeStream cs;
  if (g.size() < 13) return cs;
  size_t p = 13;
  if (g[10] & 0x80) p += 3u << ((g[10] & 7) + 1);
  auto skip_blocks = [&] {
    while (p < g.size() && g[p] != 0) p += g[p] + 1;
    ++p;
  };
  while (p < g.size()) {
    if (g[p] == 0x21) {
      p += 2;
      skip_blocks();
    } else if (g[p] == 0x2c && p + 11 <= g.size()) {
      cs.width = g[p + 5] | g[p + 6] << 8;
      cs.height = g[p + 7] | g[p + 8] << 8;
      const uint8_t flags = g[p + 9];
      p += 10;
      if (flags & 0x80) p += 3u << ((flags & 7) + 1);
      cs.min_code_size = g[p++];
      while (p < g.size() && g[p] != 0) {
        cs.data.insert(cs.data.end(), g.begin() + p + 1, g.begin() + p + 1 + g[p]);
        p += g[p] + 1;
      }
      return cs;
    } else {
      break;
    }
  }
  return cs;
}

// Hands out the code stream in 255-byte pieces, as the GIF's sub-blocks arrive.
class Pieces final : public LzwInput {
 public:
  explicit Pieces(const Bytes& b) : b_(b) {}
  Result<std::span<const uint8_t>> More() override {
    const size_t n = std::min<size_t>(255, b_.size() - pos_);
    std::span<const uint8_t> s(b_.data() + pos_, n);
    pos_ += n;
    return s;
  }

 private:
  const Bytes& b_;
  size_t pos_ = 0;
};

void BM_LzwDecode(benchmark::State& state) {
  static const CodeStream cs = FirstImage(TP_GIF_BENCH_FILE);
  if (cs.data.empty()) return state.SkipWithError("missing " TP_GIF_BENCH_FILE);
  Bytes pixels(cs.width * cs.height);
  std::vector<uint8_t*> rows(cs.height);
  for (size_t y = 0; y < cs.height; ++y) rows[y] = pixels.data() + y * cs.width;
  for (auto _ : state) {
    LzwDecoder dec(cs.min_code_size);
    Pieces in(cs.data);
    auto ok = dec.Fill(in, rows, cs.width);
    if (!ok || *ok != ImageData::kExact) return state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * pixels.size()));
  state.SetBytesProcessed(int64_t(state.iterations() * cs.data.size()));
}
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tp::gif
