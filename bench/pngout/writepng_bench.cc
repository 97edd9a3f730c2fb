#include <benchmark/benchmark.h>

#include <random>

#include "pngout/filter.h"
#include "pngout/writepng.h"
#include "tintpress/rgba.h"

namespace tp {
namespace {

// Counts bytes and drops them, so only the writer's own work is measured.
class NullSink final : public ByteSink {
 public:
  Status Write(std::span<const uint8_t> data) override {
    bytes += data.size();
    return {};
  }
  size_t bytes = 0;
};

// A smooth gradient with a little noise: compresses like a photo, exercises every filter.
std::unique_ptr<StraightRGBA8Image> Photo(int w, int h) {
  auto im = StraightRGBA8Image::Make(Rect(0, 0, w, h));
  std::mt19937 rng(1);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = im->Row(y);
    for (int x = 0; x < w; ++x, p += 4) {
      p[0] = uint8_t(x + (rng() & 3));
      p[1] = uint8_t(y + (rng() & 3));
      p[2] = uint8_t((x + y) / 2);
      p[3] = 255;
    }
  }
  return im;
}

void BM_WritePng(benchmark::State& state) {
  const int side = int(state.range(0));
  auto im = Photo(side, side);
  RGBA view(*im);
  for (auto _ : state) {
    NullSink sink;
    auto st = WritePng(sink, view);
    if (!st) state.SkipWithError(st.error().text.c_str());
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(side) * side * 4);
}
BENCHMARK(BM_WritePng)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_ChooseFilter(benchmark::State& state) {
  const size_t n = size_t(state.range(0)) * 4;
  auto im = Photo(int(state.range(0)), 2);
  std::vector<uint8_t> bufs[5];
  for (auto& b : bufs) b.resize(n);
  std::copy(im->Row(1), im->Row(1) + n, bufs[0].begin());
  uint8_t* const rows[5] = {bufs[0].data(), bufs[1].data(), bufs[2].data(), bufs[3].data(),
                            bufs[4].data()};
  for (auto _ : state) benchmark::DoNotOptimize(ChooseFilter(rows, im->Row(0), n));
  state.SetBytesProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_ChooseFilter)->Arg(1024)->Arg(8192);

}  // namespace
}  // namespace tp
