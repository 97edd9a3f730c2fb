// The PNG writer's own DEFLATE encoder, as the writer runs it: filtered RGBA rows of a width the
// input picks (1 to 4096 pixels), searched from pixel starts. The input's bytes become rows of
// one of the kinds pictures give (as they are, runs, grey pixels, a few palette colours) and are
// then repeated from near or from past the 32 KiB window. zlib must give back exactly what went
// in, and the stream must not depend on how the rows arrive (all at once, row by row, or in
// pieces of a size the input picks), nor, once it fills the window, on the length it was told
// to expect.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pngout/deflate_zlib.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tp::deflate::ZlibStream;

// The most filtered bytes one input makes: enough for long copies past the window and for
// several blocks, little enough to keep runs fast.
constexpr size_t kMaxRows = size_t{1} << 20;

struct Collect final : tp::deflate::StreamSink {
  Bytes bytes;
  tp::Status Take(std::span<const uint8_t> piece) override {
    if (piece.size() > ZlibStream::kMaxPiece) std::abort();
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return {};
  }
};

// The stream of `in` given in pieces of `step` bytes, by a stream told to expect `expected`
// bytes (0: nothing known), as the writer tells it the picture's.
Bytes Compress(const Bytes& in, size_t row_size, size_t step, size_t expected) {
  ZlibStream z;
  Collect sink;
  if (!z.Init(row_size, expected)) std::abort();
  for (size_t at = 0; at < in.size(); at += step) {
    if (!z.Write({in.data() + at, std::min(step, in.size() - at)}, sink)) std::abort();
  }
  if (!z.Finish(sink)) std::abort();
  if (sink.bytes.size() > tp::deflate::ZlibBound(in.size())) std::abort();
  return sink.bytes;
}

Bytes Inflate(const Bytes& z, size_t expect) {
  Bytes out(expect + 1);
  uLongf n = out.size();
  if (uncompress(out.data(), &n, z.data(), uLong(z.size())) != Z_OK) std::abort();
  out.resize(n);
  return out;
}

enum Kind : uint8_t { kAsIs, kRuns, kGrey, kPalette, kKinds };

// The pixel bytes the input's bytes stand for, in the kind's shape.
Bytes Pixels(const uint8_t* data, size_t size, Kind kind) {
  Bytes px;
  for (size_t i = 0; i < size && px.size() < kMaxRows; ++i) {
    const uint8_t v = data[i];
    switch (kind) {
      case kAsIs:
        px.push_back(v);
        break;
      case kRuns:  // the low bits a value, the high bits how often it repeats
        px.insert(px.end(), size_t(v >> 3) * 8 + 1, uint8_t(v & 7));
        break;
      case kGrey:
        px.insert(px.end(), {v, v, v, 0});
        break;
      case kPalette: {  // four or so filtered pixels, as a few colours give
        const uint8_t c = v & 3;
        px.insert(px.end(), {uint8_t(c * 61), uint8_t(200 - c * 17), uint8_t(c * c), 0});
        break;
      }
      default:
        break;
    }
  }
  return px;
}

// Filtered rows of `row_size` bytes from `px`, repeated `copies` times a little changed, each
// copy `gap` bytes after the one before (past the window when gap > 32768).
Bytes Rows(const Bytes& px, size_t row_size, size_t copies, size_t gap) {
  Bytes rows;
  const size_t n = row_size - 1;
  for (size_t at = 0; at < px.size() && rows.size() < kMaxRows; at += n) {
    rows.push_back(uint8_t(px[at] % 5));
    for (size_t i = 0; i < n; ++i) rows.push_back(at + i < px.size() ? px[at + i] : 0);
  }
  const size_t one = rows.size();
  for (size_t c = 0; c < copies && one && rows.size() < kMaxRows; ++c) {
    while (rows.size() % one != 0 || rows.size() < (c + 1) * gap) rows.push_back(uint8_t(c));
    for (size_t i = 0; i < one; ++i) rows.push_back(uint8_t(rows[i] + (i % 97 == c ? 1 : 0)));
  }
  rows.resize(std::min(rows.size(), kMaxRows) / row_size * row_size);
  return rows;
}

}  // namespace

// Input: a shape byte (kind, copies, near or far), two bytes of width, two of piece size, then
// the picture's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint8_t shape = data[0];
  const size_t width = 1 + ((size_t(data[1]) << 8 | data[2]) % 4096);
  const size_t step = 1 + (size_t(data[3]) << 8 | data[4]);
  const size_t row_size = 1 + 4 * width;
  const Bytes px = Pixels(data + 5, size - 5, Kind(shape % kKinds));
  const size_t copies = (shape >> 2) & 7;
  const size_t gap = shape & 0x20 ? 33000 : 0;
  const Bytes rows = Rows(px, row_size, copies, gap);
  const Bytes z = Compress(rows, row_size, rows.size() + 1, rows.size());
  if (Inflate(z, rows.size()) != rows) std::abort();
  if (Compress(rows, row_size, row_size, rows.size()) != z) std::abort();
  // A wrong guess of the length gives a stream of its own (a guess below the window sizes the
  // hash heads), the same in any pieces; with nothing known, or a guess of a window or more, a
  // stream that fills the window is that of its true length.
  const size_t guess = shape & 0x40 ? 0 : step;
  const Bytes g = Compress(rows, row_size, step, guess);
  if (Inflate(g, rows.size()) != rows) std::abort();
  if (Compress(rows, row_size, rows.size() + 1, guess) != g) std::abort();
  const bool full = guess == 0 || guess >= tp::deflate::kWindowSize;
  if (full && rows.size() >= tp::deflate::kWindowSize && g != z) std::abort();
  return 0;
}
