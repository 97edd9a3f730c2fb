// The PNG reader's hot kernels in isolation: unfiltering one row of a 3674-pixel-wide picture
// (each form this machine runs), and inflating the image data of a photo and of any PNGs named
// in TP_INFLATE_FILES with the reader's own inflater, zlib's and, where it is installed, ISA-L's.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "input/png/inflate.h"
#include "input/png/unfilter.h"

#if TP_BENCH_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kWidth = 3674;

// Unfilters a ring of rows, each on top of the one before, so the work is not one row
// served from L1 again and again. range(0): the form's instruction set; range(1) the filter
// type; range(2) the bytes per pixel.
void BM_Unfilter(benchmark::State& state) {
  tp::png::UnfilterFn fn = nullptr;
  for (tp::Isa isa : tp::IsasHere()) {
    if (int64_t(isa) == state.range(0)) fn = tp::png::ChooseUnfilterFor(isa).unfilter;
  }
  if (!fn) return state.SkipWithError("not supported on this processor");
  state.SetLabel(tp::IsaName(tp::Isa(state.range(0))));
  const uint8_t filter = uint8_t(state.range(1));
  const int bpp = int(state.range(2));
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

BENCHMARK(BM_Unfilter)
    ->ArgNames({"isa", "filter", "bpp"})
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2, 3, 4}, {1, 3, 4, 6, 8}});

// The raw DEFLATE body of a PNG's image data: the IDAT chunks joined, without the zlib header
// and checksum.
Bytes DeflateBody(const char* path) {
  std::ifstream f(path, std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(f), {}};
  Bytes z;
  for (size_t p = 8; p + 12 <= file.size();) {
    const uint32_t len =
        uint32_t(file[p]) << 24 | file[p + 1] << 16 | file[p + 2] << 8 | file[p + 3];
    if (std::memcmp(&file[p + 4], "IDAT", 4) == 0) {
      z.insert(z.end(), file.begin() + p + 8, file.begin() + p + 8 + len);
    }
    p += 12 + len;
  }
  if (z.size() < 6) return {};
  return Bytes(z.begin() + 2, z.end() - 4);
}

// Inflating the way the reader does: 4096 input bytes at a time, into one row's worth of
// output (the RGBA photo's rows are 14697 bytes), with the Adler-32 of everything produced.
constexpr size_t kInPiece = 4096;
constexpr size_t kOutPiece = 3674 * 4 + 1;

// Each inflater: a fresh decoder per stream, then every piece of input until the end; the
// total output, 0 on failure.
size_t InflateOwn(const Bytes& body, Bytes& out) {
  auto f = tp::png::NewOwnInflater();
  size_t pos = 0, total = 0;
  for (;;) {
    const size_t n = std::min(kInPiece, body.size() - pos);
    const tp::png::InflateStep s = f->Run(body.data() + pos, n, out.data(), out.size());
    pos += s.consumed;
    total += s.produced;
    if (s.status == tp::png::InflateStep::kEnd) break;
    if (s.status != tp::png::InflateStep::kOk || (!s.consumed && !s.produced)) return 0;
  }
  benchmark::DoNotOptimize(f->Adler());
  return total;
}

size_t InflateZlib(const Bytes& body, Bytes& out) {
  z_stream z{};
  inflateInit2(&z, -15);
  uint32_t adler = 1;
  size_t pos = 0, total = 0;
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    if (z.avail_in == 0) {
      z.next_in = const_cast<Bytef*>(body.data() + pos);
      z.avail_in = uInt(std::min(kInPiece, body.size() - pos));
      pos += z.avail_in;
    }
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) break;
    const size_t got = out.size() - z.avail_out;
    adler = uint32_t(adler32(adler, out.data(), uInt(got)));
    total += got;
  }
  inflateEnd(&z);
  benchmark::DoNotOptimize(adler);
  return r == Z_STREAM_END ? total : 0;
}

#if TP_BENCH_HAVE_ISAL
size_t InflateIsal(const Bytes& body, Bytes& out) {
  static inflate_state s;
  isal_inflate_init(&s);
  s.crc_flag = ISAL_ZLIB_NO_HDR;  // keeps the Adler-32 of the output
  size_t pos = 0, total = 0;
  while (s.block_state != ISAL_BLOCK_FINISH) {
    if (s.avail_in == 0 && pos < body.size()) {
      s.next_in = const_cast<uint8_t*>(body.data() + pos);
      s.avail_in = uint32_t(std::min(kInPiece, body.size() - pos));
      pos += s.avail_in;
    }
    s.next_out = out.data();
    s.avail_out = uint32_t(out.size());
    if (isal_inflate(&s) != ISAL_DECOMP_OK) return 0;
    total += out.size() - s.avail_out;
  }
  benchmark::DoNotOptimize(s.crc);
  return total;
}
#endif

// MB/s of output for one inflater on one file's image data.
void BM_Inflate(benchmark::State& state, size_t (*inflate)(const Bytes&, Bytes&), Bytes body) {
  if (body.empty()) return state.SkipWithError("no image data");
  Bytes out(kOutPiece);
  size_t total = 0;
  for (auto _ : state) {
    total = inflate(body, out);
    if (!total) return state.SkipWithError("inflate failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations() * total));
}

// The photo made at build time and the PNGs named in TP_INFLATE_FILES (separated by ':').
const int kRegistered = [] {
  std::vector<std::string> files = {TP_PNG_BENCH_RGBA};
  if (const char* list = std::getenv("TP_INFLATE_FILES")) {
    std::string all = list;
    for (size_t at = 0; at <= all.size();) {
      const size_t end = std::min(all.find(':', at), all.size());
      if (end > at) files.push_back(all.substr(at, end - at));
      at = end + 1;
    }
  }
  for (const std::string& path : files) {
    const Bytes body = DeflateBody(path.c_str());
    const std::string name = path.substr(path.find_last_of('/') + 1);
    benchmark::RegisterBenchmark(("BM_InflateOwn/" + name).c_str(), BM_Inflate, InflateOwn, body);
    benchmark::RegisterBenchmark(("BM_InflateZlib/" + name).c_str(), BM_Inflate, InflateZlib, body);
#if TP_BENCH_HAVE_ISAL
    benchmark::RegisterBenchmark(("BM_InflateIsal/" + name).c_str(), BM_Inflate, InflateIsal, body);
#endif
  }
  return 0;
}();

}  // namespace
