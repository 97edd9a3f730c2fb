/*
 * Times ReadJpeg on two JPEG files held in memory. Load runs a shell script once per process
 * before it reads anything, then returns the bytes of the named file. Decode takes those bytes
 * before timing starts and wraps them in a new source and stream for each iteration.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/io.h"
#include "input/jpeg/jpeg.h"
#include "input/lookahead.h"

namespace {

std::vector<uint8_t> Load(const std::string& name) {
  // A failed script is remembered and not retried: later calls return empty data, which Decode
  // reports as a skipped benchmark.
  static const bool made = [] {
    std::string cmd = std::string("sh ") + TP_JPEG_BENCH_SCRIPT + " " + TP_JPEG_BENCH_DIR;
    return std::system(cmd.c_str()) == 0;
  }();
  if (!made) return {};
  std::ifstream f(std::string(TP_JPEG_BENCH_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void Decode(benchmark::State& state, const char* name) {
  const std::vector<uint8_t> data = Load(name);
  if (data.empty()) {
    state.SkipWithError("no input");
    return;
  }
  for (auto _ : state) {
    tp::MemorySource src(data);
    tp::LookaheadStream in(src);
    auto im = tp::ReadJpeg(in);
    if (!im) {
      state.SkipWithError(im.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(im);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

BENCHMARK_CAPTURE(Decode, Baseline420_9MP, "photo_420.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, Progressive420_9MP, "photo_420_progressive.jpg")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
