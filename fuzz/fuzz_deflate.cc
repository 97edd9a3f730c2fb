// The PNG writer's own DEFLATE encoder. The input becomes filtered rows (as they are, or with
// grey pixels and repeats made from them, the shapes real pictures give) fed in pieces of a
// size the input picks, or a picture written through both of the writer's paths. zlib must give
// back exactly what went in, and the pieces must not change the stream.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/endian.h"
#include "common/io.h"
#include "pngout/deflate_zlib.h"
#include "pngout/writepng.h"
#include "tintpress/rgba.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Collect final : tp::deflate::StreamSink {
  Bytes bytes;
  tp::Status Take(std::span<const uint8_t> piece) override {
    if (piece.size() > tp::deflate::ZlibStream::kMaxPiece) std::abort();
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return {};
  }
};

Bytes Compress(const Bytes& in, size_t step) {
  tp::deflate::ZlibStream z;
  Collect sink;
  if (!z.Init()) std::abort();
  for (size_t at = 0; at < in.size(); at += step) {
    if (!z.Write({in.data() + at, std::min(step, in.size() - at)}, sink)) std::abort();
  }
  if (!z.Finish(sink)) std::abort();
  if (sink.bytes.size() > tp::deflate::ZlibBound(in.size())) std::abort();
  return sink.bytes;
}

Bytes Inflate(const uint8_t* z, size_t size, size_t expect) {
  Bytes out(expect + 1);
  uLongf n = out.size();
  if (uncompress(out.data(), &n, z, uLong(size)) != Z_OK) std::abort();
  out.resize(n);
  return out;
}

// The rows of the input: as they are, or every byte as a grey pixel (f, f, f, 0), then
// repeated `copies` times a little changed each time, so long and far matches come up.
Bytes Rows(const uint8_t* data, size_t size, uint8_t shape) {
  Bytes rows;
  if (shape & 1) {
    for (size_t i = 0; i < size; ++i) rows.insert(rows.end(), {data[i], data[i], data[i], 0});
  } else {
    rows.assign(data, data + size);
  }
  const size_t copies = (shape >> 1) & 7;
  const size_t one = rows.size();
  for (size_t c = 0; c < copies && one; ++c) {
    for (size_t i = 0; i < one; ++i) rows.push_back(uint8_t(rows[i] + (i % 97 == c ? 1 : 0)));
  }
  return rows;
}

// The zlib stream inside a PNG's IDAT chunks.
Bytes IdatStream(const Bytes& png) {
  Bytes z;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t n = tp::LoadBe32(png.data() + at);
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) {
      z.insert(z.end(), png.begin() + long(at) + 8, png.begin() + long(at + 8 + n));
    }
    at += n + 12;
  }
  return z;
}

void CheckPicture(const uint8_t* data, size_t size) {
  const int64_t w = 1 + data[0] % 64;
  const int64_t h = int64_t(size - 1) / (4 * w);
  if (h == 0) return;
  auto im = tp::StraightRGBA8Image::Make(tp::Rect(0, 0, w, h));
  for (int64_t y = 0; y < h; ++y) std::memcpy(im->Row(y), data + 1 + y * 4 * w, size_t(4 * w));
  Bytes filtered[2];
  for (int whole = 0; whole < 2; ++whole) {
    tp::PngWriteOptions options;
    options.whole_min = 0;
    options.whole_budget = whole ? UINT64_MAX : 0;
    tp::MemorySink sink;
    if (!tp::WritePngWith(sink, tp::RGBA(*im), options)) std::abort();
    const Bytes z = IdatStream(sink.bytes);
    filtered[whole] = Inflate(z.data(), z.size(), size_t(h * (1 + 4 * w)));
    if (filtered[whole].size() != size_t(h * (1 + 4 * w))) std::abort();
  }
  // Both paths carry the same filtered rows.
  if (filtered[0] != filtered[1]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  if (mode & 0x80) {
    CheckPicture(data + 1, size - 1);
    return 0;
  }
  const size_t step = 1 + (size_t(data[1]) << 8 | data[2]);
  const Bytes rows = Rows(data + 3, size - 3, mode);
  const Bytes z = Compress(rows, step);
  if (Inflate(z.data(), z.size(), rows.size()) != rows) std::abort();
  if (Compress(rows, rows.size() + 1) != z) std::abort();
  return 0;
}
