// The PNG reader's own DEFLATE decoder against zlib's. The first byte picks the stream: the
// input's other bytes as they are (odd values), or those bytes deflated by zlib at a level and
// strategy the byte gives, with up to three bytes damaged at places the input's tail picks.
// The second and third bytes pick the sizes of the input and output pieces. Fed in those
// pieces, the decoder must give zlib's bytes, its ending (end, damage, more input wanted) and
// the input zlib took, which is the offset a corrupt stream is reported at.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "input/png/inflate.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tp::png::InflateStep;

// The most any input inflates to here: a long run of matches stays cheap.
constexpr size_t kMaxOut = size_t{8} << 20;

struct Result {
  int status = 0;  // 0 more input wanted, 1 end, 2 corrupt
  Bytes out;
  uint64_t taken = 0;
  bool operator==(const Result&) const = default;
};

Result Zlib(const Bytes& stream) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  Result r;
  r.out.resize(kMaxOut);
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = r.out.data();
  z.avail_out = uInt(r.out.size());
  const int got = inflate(&z, Z_NO_FLUSH);
  r.status = got == Z_STREAM_END ? 1 : got == Z_DATA_ERROR ? 2 : 0;
  r.out.resize(z.total_out);
  r.taken = z.total_in;
  inflateEnd(&z);
  return r;
}

// Piece sizes from a byte: fixed small ones, or a pseudo-random walk over small and large.
struct Pieces {
  explicit Pieces(uint8_t pick) : pick_(pick), state_(pick * 2654435761u + 1) {}
  size_t Next() {
    if (pick_ < 8) return size_t{1} << pick_;
    state_ = state_ * 1103515245u + 12345u;
    const uint32_t r = state_ >> 8;
    return r % 3 == 0 ? 1 + r % 7 : r % 3 == 1 ? 1 + r % 400 : 1 + r % 70000;
  }
  uint8_t pick_;
  uint32_t state_;
};

Result Own(const Bytes& stream, Pieces in_pieces, Pieces out_pieces) {
  auto f = tp::png::NewOwnInflater();
  if (!f) std::abort();
  Result r;
  Bytes room;
  size_t pos = 0;
  for (;;) {
    room.resize(out_pieces.Next());
    const size_t n = std::min(in_pieces.Next(), stream.size() - pos);
    const InflateStep s = f->Run(stream.data() + pos, n, room.data(), room.size());
    if (s.consumed > n || s.produced > room.size()) std::abort();
    pos += s.consumed;
    r.out.insert(r.out.end(), room.begin(), room.begin() + ptrdiff_t(s.produced));
    if (r.out.size() > kMaxOut) break;  // zlib stopped here too, with its room used up
    if (s.status == InflateStep::kEnd || s.status == InflateStep::kCorrupt) {
      r.status = s.status == InflateStep::kEnd ? 1 : 2;
      break;
    }
    if (s.status != InflateStep::kOk) std::abort();
    if (s.consumed == 0 && s.produced == 0) {
      if (pos != stream.size()) std::abort();  // no progress with input at hand
      break;
    }
  }
  r.taken = f->Offset();
  if (r.status == 1 && f->Adler() != adler32(1, r.out.data(), uInt(r.out.size()))) std::abort();
  return r;
}

Bytes Deflated(const uint8_t* data, size_t size, uint8_t how) {
  static constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE,
                                        Z_FIXED};
  z_stream z{};
  if (deflateInit2(&z, 1 + (how >> 1) % 9, Z_DEFLATED, -15, 9, kStrategies[(how >> 5) % 5]) !=
      Z_OK) {
    std::abort();
  }
  Bytes out(deflateBound(&z, uLong(size)));
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = uInt(size);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t how = data[0];
  const Pieces in_pieces(data[1]), out_pieces(data[2]);
  data += 3;
  size -= 3;
  Bytes stream;
  if (how & 1) {
    stream.assign(data, data + size);
  } else {
    stream = Deflated(data, size, how);
    // Damage from the input's last bytes: a place and a change each.
    for (size_t i = 0; i < 3 && size >= 2 * (i + 1) && (how >> 4) & 1; ++i) {
      const uint8_t at = data[size - 2 * i - 1], change = data[size - 2 * i - 2];
      stream[at * stream.size() / 256] ^= change;
    }
  }
  const Result want = Zlib(stream);
  if (want.out.size() == kMaxOut) return 0;  // more than is checked here
  if (!(Own(stream, in_pieces, out_pieces) == want)) std::abort();
  return 0;
}
