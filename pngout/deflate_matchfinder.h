#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "common/endian.h"
#include "pngout/deflate_arena.h"
#include "pngout/deflate_block.h"

namespace tp::deflate {

// Bytes of one filtered RGBA pixel: the match finder searches from pixel starts only.
inline constexpr size_t kPixelBytes = 4;

// Candidates walked in the chains of six, three and two pixels at one pixel start.
struct Effort {
  int six, three, two;
};

// What the chains found at a pixel start: the longest match and where it came from.
struct Found {
  int len = 0;
  unsigned dist = 0;
  bool one = false;  // from the chain of one pixel
};

// The pixel match finder: hash chains of two, three, six and one pixel over a sliding buffer,
// their insert, the longest match and the slide. Chains link positions by their distance in 16
// bits (0: none), so the slide rewrites only the heads; slots follow stream offsets modulo the
// window (or a shorter stream's length), so a chain reads the same wherever the buffer slid.
// The hot functions are here, inline: called out of line they cost the parse 10 %.
class PixelMatchFinder {
 public:
  // Tables of `links` chain slots (the window, or a shorter stream's power of two) from `arena`;
  // false when it is short.
  bool Init(Arena& arena, size_t links);
  static size_t TableBytes(size_t links);
  // The chains widened to the whole window (the heads and hashes stay as they are); false when
  // memory is short.
  bool Widen();
  size_t Links() const { return links_; }
  // The buffer moved down by `shift` bytes.
  void Slide(size_t shift);

  // Puts position q into the chains (the one-pixel chain when `one`); `end` bounds the reads.
  [[gnu::always_inline]] void Insert(const uint8_t* buf, size_t end, size_t q, bool one) {
    const size_t slot = (base_ + q) & chain_mask_;
    const uint8_t* const at = buf + q;
    const uint64_t a = LoadLe64(at);
    Push(two_, HashTwo(a), slot, q);
    if (one) Push(one_, HashPixel(at), slot, q);
    if (q + 3 * kPixelBytes <= end) {
      // The three- and six-pixel hashes share the second word.
      const uint64_t b = q + 16 <= end ? LoadLe64(at + 8) : LoadLe32(at + 8);
      Push(three_, HashThree(a, b), slot, q);
      if (q + 6 * kPixelBytes <= end) Push(six_, HashSix(a, b, LoadLe64(at + 16)), slot, q);
    }
  }

  // The chains walked at p, longest first with `e`'s candidates, then the one-pixel chain (when
  // `one`) and a run from one byte back.
  [[gnu::always_inline]] Found Longest(const uint8_t* buf, size_t end, size_t p, const Effort& e,
                                       bool one) const {
    // Each chain is walked only when the longer ones found nothing as long as their hashes: the
    // six- and three-pixel chains count what is as long as their hash; the two-pixel one counts
    // a pixel on, which a candidate of another hash can still share.
    constexpr int kPixel = int(kPixelBytes);
    Found f;
    if (p + 6 * kPixelBytes <= end) f.len = Walk(buf, end, p, six_, e.six, 6 * kPixel, f.dist);
    if (f.len == 0 && p + 3 * kPixelBytes <= end) {
      f.len = Walk(buf, end, p, three_, e.three, 3 * kPixel, f.dist);
    }
    if (f.len == 0) f.len = Walk(buf, end, p, two_, e.two, kPixel, f.dist);
    if (f.len < 2 * kPixel && one) {
      unsigned d = 0;
      const int floor = std::max(f.len, int(kMinMatch));
      const int l = LongestMatch(buf, end, p, Before(one_, p), floor, d, one_, kOneChain);
      if (l > floor) f = Found{l, d, true};
    }
    if (p > 0 && buf[p - 1] == buf[p]) {
      // A run of one byte value: copied from one byte back, it goes on past the byte that ends
      // a copy from a pixel back.
      const int run = MatchLength(buf + p - 1, buf + p, int(std::min(kMaxMatch, end - p)));
      if (run > f.len) f = Found{run, 1, false};
    }
    return f;
  }

  // Bytes equal at a and b, at most `max`; both may be read 8 bytes past `max`.
  [[gnu::always_inline]] static int MatchLength(const uint8_t* a, const uint8_t* b, int max) {
    int n = 0;
    while (n < max) {
      const uint64_t x = LoadLe64(a + n) ^ LoadLe64(b + n);
      if (x) return std::min(max, n + std::countr_zero(x) / 8);
      n += 8;
    }
    return max;
  }

 private:
  struct Chain {
    int32_t* head = nullptr;
    uint16_t* prev = nullptr;
    size_t size = 0;  // heads
    int shift = 0;    // the hash's width less the heads' bits
  };
  // The heads of the two-pixel chain; those of six and three pixels (a window holds 8192 pixel
  // starts); those of one pixel. A stream of a window or more gets these; a shorter one about
  // two heads per pixel start (half as many as its chain slots), down to kFewestBits.
  static constexpr int kTwoBits = 15, kLongBits = 14, kOneBits = 12, kFewestBits = 9;
  // Candidates walked in the chain of one pixel.
  static constexpr int kOneChain = 2;
  static constexpr int32_t kNil = INT32_MIN / 2;

  // The heads' bits, at most `most`, for chains of `links` slots.
  static int HeadBits(size_t links, int most);

  uint32_t HashPixel(const uint8_t* p) const { return (LoadLe32(p) * 0x9E3779B1u) >> one_.shift; }
  // The pixel hashes, from the first 8, 16 and 24 bytes at a pixel start (a, b, c).
  uint32_t HashTwo(uint64_t a) const { return uint32_t((a * 0x9E3779B97F4A7C15ull) >> two_.shift); }
  uint32_t HashThree(uint64_t a, uint64_t b) const {
    return uint32_t(((a ^ (uint64_t(uint32_t(b)) << 13)) * 0xD6E8FEB86659FD93ull) >> three_.shift);
  }
  uint32_t HashSix(uint64_t a, uint64_t b, uint64_t c) const {
    return uint32_t(
        ((a * 0x9E3779B97F4A7C15ull) ^ (b * 0xD6E8FEB86659FD93ull) ^ (c * 0xC2B2AE3D27D4EB4Full)) >>
        six_.shift);
  }

  // Makes q the head of its chain, linked to the head before it by their distance (a distance
  // past the window, or no head (kNil), is no link).
  [[gnu::always_inline]] static void Push(const Chain& c, uint32_t hash, size_t slot, size_t q) {
    int32_t& head = c.head[hash];
    const int64_t d = int64_t(q) - head;
    c.prev[slot] = d <= int64_t(kWindowSize) ? uint16_t(d) : 0;
    head = int32_t(q);
  }
  // The position before p in a chain, or a negative one.
  [[gnu::always_inline]] int32_t Before(const Chain& c, size_t p) const {
    const uint16_t d = c.prev[(base_ + p) & chain_mask_];
    return d ? int32_t(p) - int32_t(d) : kNil;
  }
  // The longest match of `shortest` bytes or more in one chain (0: none).
  [[gnu::always_inline]] int Walk(const uint8_t* buf, size_t end, size_t p, const Chain& c,
                                  int chain, int shortest, unsigned& dist) const {
    const int l = LongestMatch(buf, end, p, Before(c, p), shortest - 1, dist, c, chain);
    return l >= shortest ? l : 0;
  }
  // The longest match at p among `chain` candidates from `cand` on, longer than `best_len`;
  // one of the longest length there is ends the walk.
  [[gnu::always_inline]] int LongestMatch(const uint8_t* buf, size_t end, size_t p, int32_t cand,
                                          int best_len, unsigned& best_dist, const Chain& c,
                                          int chain) const {
    const int max = int(std::min(kMaxMatch, end - p));
    if (best_len >= max) return best_len;
    const int64_t limit = int64_t(p) - int64_t(kWindowSize);
    const uint8_t* const here = buf + p;
    while (cand >= 0 && cand >= limit && chain-- > 0) {
      const uint8_t* const there = buf + cand;
      // Only a match longer than the best so far counts: the byte past the best and the first
      // three must agree.
      if (there[best_len] == here[best_len] &&
          ((LoadLe32(there) ^ LoadLe32(here)) & 0xFFFFFFu) == 0) {
        const int len = MatchLength(there, here, max);
        if (len > best_len) {
          best_len = len;
          best_dist = unsigned(p - size_t(cand));
          if (len >= max) break;
        }
      }
      const uint16_t d = c.prev[(base_ + size_t(cand)) & chain_mask_];
      if (d == 0) break;
      cand -= d;
    }
    return best_len;
  }

  // c with heads of `bits` bits for a hash `width` bits wide.
  bool Make(Arena& arena, Chain& c, int bits, int width);
  bool Widen(Chain& c, std::unique_ptr<uint16_t[]>& store);

  Chain two_, six_, three_, one_;
  std::unique_ptr<uint16_t[]> wide_[4];  // chains widened past the expected length
  size_t links_ = kWindowSize;           // slots in each chain table
  size_t chain_mask_ = kWindowSize - 1;
  uint64_t base_ = 0;  // stream offset of buf[0]: the chain slots follow stream offsets
};

}  // namespace tp::deflate
