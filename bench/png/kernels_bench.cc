// The PNG reader's hot kernels in isolation: unfiltering one row of a 3674-pixel-wide picture
// (the SIMD path beside the scalar reference), and inflating the image data of a photo.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "input/png/filter.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kWidth = 3674;

using UnfilterFn = void (*)(uint8_t, uint8_t*, const uint8_t*, size_t, int);

// Unfilters a ring of rows, each on top of the one before, so the work is not one row
// served from L1 again and again.
void RunUnfilter(benchmark::State& state, UnfilterFn fn) {
  const uint8_t filter = uint8_t(state.range(0));
  const int bpp = int(state.range(1));
  const size_t n = kWidth * bpp;
  constexpr size_t kRows = 64;
  std::mt19937 rng(1);
  Bytes rows((kRows + 1) * n);
  for (auto& b : rows) b = uint8_t(rng());
  const Bytes original = rows;
  size_t r = 0;
  for (auto _ : state) {
    if (r == kRows) {
      state.PauseTiming();
      rows = original;
      r = 0;
      state.ResumeTiming();
    }
    fn(filter, rows.data() + (r + 1) * n, rows.data() + r * n, n, bpp);
    ++r;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * n));
}

void BM_Unfilter(benchmark::State& state) { RunUnfilter(state, tp::png::Unfilter); }
void BM_UnfilterScalar(benchmark::State& state) { RunUnfilter(state, tp::png::UnfilterScalar); }

void UnfilterArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"filter", "bpp"});
  for (int bpp : {1, 3, 4, 6, 8}) {
    for (int filter : {1, 2, 3, 4}) b->Args({filter, bpp});
  }
}
BENCHMARK(BM_Unfilter)->Apply(UnfilterArgs);
BENCHMARK(BM_UnfilterScalar)->Apply(UnfilterArgs);

}  // namespace
