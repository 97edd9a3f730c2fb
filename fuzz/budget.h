#pragma once

// Per-input cost checks: every input must stay within the memory and CPU budgets written down
// in docs/robustness.md, so that a file costing far more than its data is a finding, like a
// crash. Memory is the growth of the peak resident set during the input (the peak is reset
// before each one); CPU is this thread's CPU time. The constants here are the release budgets
// scaled for the sanitizer build the fuzzers run in.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "common/endian.h"

namespace tp::fuzz {

inline constexpr int64_t kMiB = int64_t{1} << 20;

// What the data of a file can really reach, found by walking its own structure here (never by
// the reader under test): pixels and rows that receive decoded values.
struct Reach {
  int64_t pixels = 0;
  int64_t rows = 0;
};

namespace detail {

// Pixels and rows that `raw` inflated bytes of image data fill, pass by pass.
inline Reach PngReach(uint32_t w, uint32_t h, int bits, bool interlaced, uint64_t raw) {
  struct Pass {
    int x0, y0, dx, dy;
  };
  static constexpr Pass kWhole[] = {{0, 0, 1, 1}};
  static constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  Reach r;
  const Pass* passes = interlaced ? kAdam7 : kWhole;
  for (int i = 0; i < (interlaced ? 7 : 1) && raw > 0; ++i) {
    const Pass& p = passes[i];
    const int64_t pw = w > uint32_t(p.x0) ? (int64_t(w) - p.x0 + p.dx - 1) / p.dx : 0;
    const int64_t ph = h > uint32_t(p.y0) ? (int64_t(h) - p.y0 + p.dy - 1) / p.dy : 0;
    if (pw == 0 || ph == 0) continue;
    const uint64_t row = uint64_t((pw * bits + 7) / 8) + 1;
    const uint64_t rows = std::min<uint64_t>(uint64_t(ph), (raw + row - 1) / row);
    r.rows += int64_t(rows);
    r.pixels += int64_t(rows) * pw;
    raw -= std::min(raw, rows * row);
  }
  return r;
}

// A PNG's image data inflated (counted, not kept) and mapped onto its passes.
inline Reach PngFileReach(const uint8_t* d, size_t n) {
  if (n < 33 || std::memcmp(d + 12, "IHDR", 4) != 0) return {};
  const uint32_t w = LoadBe32(d + 16), h = LoadBe32(d + 20);
  const int depth = d[24], type = d[25];
  const int channels = type == 0 || type == 3 ? 1 : type == 2 ? 3 : type == 4 ? 2 : 4;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  static std::vector<uint8_t> sink(1 << 16);
  uint64_t raw = 0;
  bool done = false;
  for (size_t at = 8; !done && at + 12 <= n;) {
    const uint32_t len = LoadBe32(d + at);
    if (len > n - at - 12) break;
    if (std::memcmp(d + at + 4, "IDAT", 4) == 0) {
      z.next_in = const_cast<uint8_t*>(d + at + 8);
      z.avail_in = len;
      while (z.avail_in > 0 || z.avail_out == 0) {
        z.next_out = sink.data();
        z.avail_out = uInt(sink.size());
        const int st = inflate(&z, Z_NO_FLUSH);
        raw += sink.size() - z.avail_out;
        if (st != Z_OK) {
          done = true;
          break;
        }
      }
    }
    at += size_t(len) + 12;
  }
  inflateEnd(&z);
  return PngReach(w, h, depth * channels, d[28] != 0, raw);
}

// The first frame's LZW stream decoded for its length alone: pixels are what the codes spell
// out, capped at the frame.
inline Reach GifFileReach(const uint8_t* d, size_t n) {
  if (n < 13) return {};
  size_t at = 13;
  if (d[10] & 0x80) at += size_t(3) << ((d[10] & 7) + 1);
  while (at < n && d[at] == 0x21) {  // extensions: label, then sub-blocks
    at += 2;
    while (at < n && d[at] != 0) at += size_t(d[at]) + 1;
    ++at;
  }
  if (at + 10 > n || d[at] != 0x2c) return {};
  const int64_t w = d[at + 5] | d[at + 6] << 8, h = d[at + 7] | d[at + 8] << 8;
  const uint8_t flags = d[at + 9];
  at += 10;
  if (flags & 0x80) at += size_t(3) << ((flags & 7) + 1);
  if (at >= n) return {};
  const int min = std::clamp<int>(d[at++], 1, 11);
  std::vector<uint8_t> codes;
  while (at < n && d[at] != 0) {
    const size_t k = std::min<size_t>(d[at], n - at - 1);
    codes.insert(codes.end(), d + at + 1, d + at + 1 + k);
    at += size_t(d[at]) + 1;
  }
  // Lengths only: entry i spells len[i] pixels.
  std::vector<int64_t> len(4096, 1);
  const int clear = 1 << min, end = clear + 1;
  int width = min + 1, next = clear + 2, prev = -1;
  int64_t pixels = 0;
  uint64_t acc = 0;
  int nbits = 0;
  const int64_t frame = w * h;
  for (size_t i = 0; pixels < frame;) {
    while (nbits < width && i < codes.size()) acc |= uint64_t(codes[i++]) << nbits, nbits += 8;
    if (nbits < width) break;
    const int code = int(acc & ((1u << width) - 1));
    acc >>= width;
    nbits -= width;
    if (code == clear) {
      width = min + 1, next = clear + 2, prev = -1;
      continue;
    }
    if (code == end || code > next) break;
    const int64_t l = code < clear ? 1 : code == next ? (prev < 0 ? 1 : len[prev] + 1) : len[code];
    pixels += l;
    if (prev >= 0 && next < 4096) {
      len[next] = len[prev] + 1;
      if (++next == (1 << width) && width < 12) ++width;
    }
    prev = code;
  }
  pixels = std::min(pixels, frame);
  return {pixels, w > 0 ? (pixels + w - 1) / w : 0};
}

// A JPEG's frame size in blocks (an upper bound over every component, padding included) times
// its number of scans: scans may each pass over every block at a very small cost per block.
inline int64_t JpegBlockScans(const uint8_t* d, size_t n) {
  int64_t blocks = 0, scans = 0;
  for (size_t i = 0; i + 9 < n; ++i) {
    if (d[i] != 0xff) continue;
    const uint8_t m = d[i + 1];
    if (m == 0xda) ++scans;
    if (blocks == 0 && m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc) {
      const int64_t h = d[i + 5] << 8 | d[i + 6], w = d[i + 7] << 8 | d[i + 8];
      blocks = int64_t(d[i + 9]) * ((w + 31) / 8) * ((h + 31) / 8);
    }
  }
  return blocks * scans;
}

// A "Vm...:" line of /proc/self/status, in KiB (0 when it cannot be read).
inline int64_t StatusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  int64_t kb = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0) kb = std::atoll(line + n);
  }
  std::fclose(f);
  return kb;
}

inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace detail

// Brackets one input: construct before decoding, call Check after with the pixels of the
// picture handed back (0 when the run failed). Aborts, so libFuzzer keeps the input, when the
// run cost more than its budget.
class Budget {
 public:
  Budget(const uint8_t* data, size_t size) : data_(data), size_(size) {
    // Writing 5 to clear_refs resets the peak resident set to the current one.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    rss_start_kb_ = detail::StatusKb("VmRSS:");
    cpu_start_ = detail::ThreadCpuSeconds();
  }

  // `out_bytes_per_pixel`: what the caller itself keeps per pixel handed back (a walk over the
  // rows, or a whole PNG written to memory).
  void Check(int64_t pixels_out, int64_t out_bytes_per_pixel = 8) const {
    const double cpu = detail::ThreadCpuSeconds() - cpu_start_;
    const int64_t mem = (detail::StatusKb("VmHWM:") - rss_start_kb_) * 1024;
    const int64_t n = int64_t(size_);
    Reach reach;
    int64_t per_byte = 0;   // memory a byte of the file may reach by itself (JPEG)
    int64_t per_pixel = 0;  // memory per pixel the data reaches: stored size x interlace spread
    int64_t block_scans = 0;
    double cpu_per_byte = 2e-6;
    std::string_view kind = Kind();
    if (kind == "png") {
      // Adam7 writes every 8th pixel of a row at most: eight times the stored size.
      reach = detail::PngFileReach(data_, size_);
      per_pixel = 8 * (size_ > 24 && data_[24] == 16 ? 8 : 4);
    } else if (kind == "gif") {
      // Rows are written whole, interlaced or not: the stored byte and the row's pages.
      reach = detail::GifFileReach(data_, size_);
      per_pixel = 1;
    } else if (kind == "jpeg") {
      // Every byte of entropy-coded data can describe up to four blocks.
      per_byte = 16 << 10;
      cpu_per_byte = 8e-6;
      block_scans = detail::JpegBlockScans(data_, size_);
    }
    // Memory: 64 MiB, 16 KiB per JPEG byte, per pixel the data reaches its stored size times
    // the interlace spread, one page per row it reaches, and what the caller keeps per pixel
    // of a picture handed back.
    const int64_t mem_budget = 64 * kMiB + per_byte * n + per_pixel * reach.pixels +
                               8192 * reach.rows + out_bytes_per_pixel * pixels_out;
    // CPU, in the sanitizer build (about five times slower than release): 0.1 s, 2 us per byte
    // (8 for JPEG, whose bytes can each touch two fresh pages), 0.5 us per pixel reached, 0.2 us
    // per pixel handed back, 10 ns per block per scan.
    const double cpu_budget = 0.1 + cpu_per_byte * double(n) + 0.5e-6 * double(reach.pixels) +
                              0.2e-6 * double(pixels_out) + 10e-9 * double(block_scans);
    if (mem > mem_budget || cpu > cpu_budget) {
      std::fprintf(stderr,
                   "==budget== over budget: %lld bytes in, %lld pixels reached, %lld pixels out: "
                   "memory %lld MiB (budget %lld MiB), CPU %.3f s (budget %.3f s)\n",
                   (long long)n, (long long)reach.pixels, (long long)pixels_out,
                   (long long)(mem / kMiB), (long long)(mem_budget / kMiB), cpu, cpu_budget);
      std::abort();
    }
  }

 private:
  std::string_view Kind() const {
    if (size_ >= 4 && std::memcmp(data_, "\x89PNG", 4) == 0) return "png";
    if (size_ >= 4 && std::memcmp(data_, "GIF8", 4) == 0) return "gif";
    if (size_ >= 2 && data_[0] == 0xff && data_[1] == 0xd8) return "jpeg";
    return "";
  }

  const uint8_t* data_;
  size_t size_;
  int64_t rss_start_kb_ = 0;
  double cpu_start_ = 0;
};

}  // namespace tp::fuzz
