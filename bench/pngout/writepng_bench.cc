#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "pngout/filter_choice.h"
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
  for (auto _ : state) benchmark::DoNotOptimize(ChooseFilterScalar(rows, im->Row(0), n));
  state.SetBytesProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_ChooseFilter)->Arg(1024)->Arg(8192);

// The filter choice's form for the instruction set numbered `isa`, or nullptr when this build
// or this processor lacks it.
ChooseFilterFn FormHere(int64_t isa) {
  for (Isa here : IsasHere()) {
    if (int64_t(here) == isa) return ChooseFilterChoiceFor(here).choose;
  }
  return nullptr;
}

// The filter choice per instruction set, on photo-like rows: range(0) pixels, range(1) the form.
void BM_ChooseFilterForm(benchmark::State& state) {
  ChooseFilterFn choose = FormHere(state.range(1));
  if (!choose) {
    state.SkipWithError("not supported on this processor");
    return;
  }
  state.SetLabel(IsaName(Isa(state.range(1))));
  const size_t n = size_t(state.range(0)) * 4;
  auto im = Photo(int(state.range(0)), 2);
  std::vector<uint8_t> bufs[5];
  for (auto& b : bufs) b.resize(n);
  std::copy(im->Row(1), im->Row(1) + n, bufs[0].begin());
  uint8_t* const rows[5] = {bufs[0].data(), bufs[1].data(), bufs[2].data(), bufs[3].data(),
                            bufs[4].data()};
  for (auto _ : state) benchmark::DoNotOptimize(choose(rows, im->Row(0), n));
  state.SetBytesProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_ChooseFilterForm)->ArgsProduct({{1024, 3000}, {0, 1, 2, 3}});

// A whole 9-megapixel picture (3000 x 3000); range(0) the filter-choice form.
void BM_WritePng9MP(benchmark::State& state) {
  ChooseFilterFn choose = FormHere(state.range(0));
  if (!choose) {
    state.SkipWithError("not supported on this processor");
    return;
  }
  static const auto im = Photo(3000, 3000);
  RGBA view(*im);
  PngWriteOptions options;
  options.choose = choose;
  size_t out = 0;
  for (auto _ : state) {
    NullSink sink;
    auto st = WritePngWith(sink, view, options);
    if (!st) state.SkipWithError(st.error().text.c_str());
    out = sink.bytes;
  }
  state.SetLabel(IsaName(Isa(state.range(0))));
  state.counters["out_bytes"] = double(out);
  state.SetBytesProcessed(state.iterations() * int64_t(3000) * 3000 * 4);
}
BENCHMARK(BM_WritePng9MP)->ArgsProduct({{0, 2}})->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tp
