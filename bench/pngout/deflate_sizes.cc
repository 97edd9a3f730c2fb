// Size and CPU time of the writer's own DEFLATE encoder against zlib level 6 and libdeflate
// level 6 on files of filtered rows (made as bench/pngout/levels.py makes them: convert, then
// inflate the IDAT data back). Each file's name ends in ".WxH.raw", which gives the row size.
// Checks that zlib inflates the stream back to the rows.
//   deflate_sizes [--rounds N] [--ours-only] FILE...
// (--ours-only: print only this encoder's size and time)
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "pngout/deflate_zlib.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Collects the stream in a buffer sized once, outside the timing, as the other compressors'
// output buffers are.
struct Collect final : tp::deflate::StreamSink {
  explicit Collect(Bytes& room) : room(room) {}
  Bytes& room;
  size_t size = 0;
  tp::Status Take(std::span<const uint8_t> piece) override {
    std::memcpy(room.data() + size, piece.data(), piece.size());
    size += piece.size();
    return {};
  }
};

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class F>
double Best(int rounds, F&& f) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const double t = CpuSeconds();
    f();
    best = std::min(best, CpuSeconds() - t);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  bool ours_only = false;
  std::printf("file | ours | zlib 6 | libdeflate 6 | ours/zlib6 | ours/ld6 | time ours/ld6 (ms)\n");
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
      continue;
    }
    if (!std::strcmp(argv[i], "--ours-only")) {
      ours_only = true;
      continue;
    }
    FILE* f = std::fopen(argv[i], "rb");
    if (!f) return 1;
    Bytes in;
    uint8_t buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) in.insert(in.end(), buf, buf + n);
    std::fclose(f);
    const std::string name = argv[i];
    const size_t dot = name.rfind('.', name.size() - 5);
    const size_t width = std::strtoul(name.c_str() + dot + 1, nullptr, 10);
    const size_t row = 1 + 4 * width;
    Bytes ours, room(tp::deflate::ZlibBound(in.size()));
    std::fill(room.begin(), room.end(), uint8_t{0});
    const double t_ours = Best(rounds, [&] {
      tp::deflate::ZlibStream z;
      Collect sink(room);
      if (!z.Init(row, in.size())) std::abort();
      for (size_t at = 0; at < in.size(); at += row) {
        (void)z.Write({in.data() + at, std::min(row, in.size() - at)}, sink);
      }
      (void)z.Finish(sink);
      ours.assign(room.begin(), room.begin() + ptrdiff_t(sink.size));
    });
    if (ours_only) {
      std::printf("%s %zu %.3f\n", name.c_str(), ours.size(), t_ours * 1e3);
      continue;
    }
    Bytes back(in.size() + 1);
    uLongf back_len = back.size();
    const bool ok = uncompress(back.data(), &back_len, ours.data(), uLong(ours.size())) == Z_OK &&
                    back_len == in.size() && std::equal(in.begin(), in.end(), back.begin());
    uLongf z6 = compressBound(uLong(in.size()));
    Bytes zbuf(z6);
    const double t_z6 = Best(rounds, [&] {
      z6 = zbuf.size();
      compress2(zbuf.data(), &z6, in.data(), uLong(in.size()), 6);
    });
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    Bytes lbuf(libdeflate_zlib_compress_bound(c, in.size()));
    size_t ld6 = 0;
    const double t_ld6 = Best(rounds, [&] {
      ld6 = libdeflate_zlib_compress(c, in.data(), in.size(), lbuf.data(), lbuf.size());
    });
    libdeflate_free_compressor(c);
    std::printf("%s | %zu %.1f | %lu %.1f | %zu %.1f | %.4f | %.4f | %.2f%s\n",
                name.substr(name.rfind('/') + 1).c_str(), ours.size(), t_ours * 1e3,
                static_cast<unsigned long>(z6), t_z6 * 1e3, ld6, t_ld6 * 1e3,
                double(ours.size()) / double(z6), double(ours.size()) / double(ld6), t_ours / t_ld6,
                ok ? "" : " NOT INFLATED BACK");
    if (!ok) return 1;
  }
  return 0;
}
