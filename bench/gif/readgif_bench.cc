// Decoding speed of a large 256-colour GIF, read from memory so the disk does not count.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "common/io.h"
#include "input/gif/gif.h"
#include "input/lookahead.h"

namespace tp {
namespace {

// Reads the file on the first call and keeps it for the life of the process; a file that cannot be
// read gives an empty vector.
const std::vector<uint8_t>& BigGif() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream f(TP_GIF_BENCH_FILE, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }();
  return bytes;
}

void BM_ReadGif(benchmark::State& state) {
  const auto& bytes = BigGif();
  if (bytes.empty()) {
    state.SkipWithError("missing " TP_GIF_BENCH_FILE);
    return;
  }
  int64_t pixels = 0;
  for (auto _ : state) {
    // Reading uses up the source and the stream, so both are rebuilt over the same bytes for every
    // iteration.
    MemorySource src(bytes);
    LookaheadStream in(src);
    auto im = ReadGif(in);
    if (!im) {
      state.SkipWithError(im.error().text.c_str());
      return;
    }
    // The same file is decoded each time, so the last size serves for the total.
    pixels = (*im)->Bounds().Width() * (*im)->Bounds().Height();
    benchmark::DoNotOptimize(im);
  }
  state.SetItemsProcessed(state.iterations() * pixels);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadGif)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tp
