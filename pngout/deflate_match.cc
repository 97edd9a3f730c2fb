#include "pngout/deflate_match.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "common/endian.h"

namespace tp::deflate {
namespace {

// The two-pixel chain's heads.
constexpr int kHashBits = 15;
constexpr size_t kHashSize = size_t{1} << kHashBits;
constexpr int kPixelHashBits = 12;
constexpr size_t kPixelHashSize = size_t{1} << kPixelHashBits;
// The six- and three-pixel chains: a window holds 8192 pixel starts.
constexpr int kLongHashBits = 14;
constexpr size_t kLongHashSize = size_t{1} << kLongHashBits;
// Bytes of one RGBA pixel, as an offset and as a length.
constexpr size_t kPixelBytes = 4;
constexpr int kPixel = int(kPixelBytes);
constexpr int32_t kNil = INT32_MIN / 2;

// Pixel mode's search effort: candidates walked in the chains of six, three and two pixels at
// a pixel start, and in the lazy look at the next one. See DEFLATE_NOTES.md for what each
// costs and saves.
struct Effort {
  int six, three, two;
};
constexpr Effort kMainEffort{12, 8, 4};
constexpr Effort kLazyEffort{3, 2, 1};
// Grey pictures never look ahead and search less: their rows are a quarter as varied.
constexpr Effort kGreyEffort{8, 4, 4};
// Where the stretch's first searches found next to nothing: a token search.
constexpr Effort kSparseEffort{1, 1, 1};
// Candidates walked in the chain of one pixel: grey pictures always walk it (a repeated grey
// pixel is four bytes for the price of one match), colour ones as the governor says.
constexpr int kOneChain = 2;
// A match this long is not challenged by the next pixel's; in the stream's first kEarlyBytes,
// kEarlyMaxLazy. There the parse weighs matches under the first blocks' costs and a small
// picture is all of it: the longer look took 256x256 files from up to 1.016 of zlib 6 to 1.005
// for 4 % more time, which on a large picture it would cost all along.
constexpr int kPixelMaxLazy = 8;
constexpr int kEarlyMaxLazy = 32;
constexpr uint64_t kEarlyBytes = uint64_t{1} << 19;
// Below this length a match must cost fewer bits than the literals it replaces.
constexpr int kSureLength = 32;
// Inside a match this long, only the first and last kSkipKeep bytes' pixels join the chains.
constexpr int kSkipLength = 64;
constexpr int kSkipKeep = 16;

inline uint32_t HashPixel(const uint8_t* p) {
  return (LoadLe32(p) * 0x9E3779B1u) >> (32 - kPixelHashBits);
}
// The pixel hashes, from the first 8, 16 and 24 bytes at a pixel start (a, b, c).
inline uint32_t HashTwo(uint64_t a) {
  return uint32_t((a * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}
inline uint32_t HashThree(uint64_t a, uint64_t b) {
  return uint32_t(((a ^ (uint64_t(uint32_t(b)) << 13)) * 0xD6E8FEB86659FD93ull) >>
                  (64 - kLongHashBits));
}
inline uint32_t HashSix(uint64_t a, uint64_t b, uint64_t c) {
  return uint32_t(
      ((a * 0x9E3779B97F4A7C15ull) ^ (b * 0xD6E8FEB86659FD93ull) ^ (c * 0xC2B2AE3D27D4EB4Full)) >>
      (64 - kLongHashBits));
}

// Bytes equal at a and b, at most `max`; both may be read 8 bytes past `max`.
inline int MatchLength(const uint8_t* a, const uint8_t* b, int max) {
  int n = 0;
  while (n < max) {
    const uint64_t x = LoadLe64(a + n) ^ LoadLe64(b + n);
    if (x) return std::min(max, n + std::countr_zero(x) / 8);
    n += 8;
  }
  return max;
}

// A hash head table of `size` entries and a chain table of `links` from the arena; the chains
// come zeroed (no link), the heads are set to no position.
bool Make(Arena& arena, int32_t*& head, size_t size, uint16_t*& prev, size_t links) {
  head = static_cast<int32_t*>(arena.Take(size * sizeof(int32_t)));
  prev = static_cast<uint16_t*>(arena.Take(links * sizeof(uint16_t)));
  if (!head || !prev) return false;
  std::fill_n(head, size, kNil);
  return true;
}

// A chain links each position to the one before it with the same hash, by their distance (0:
// none within the window). Distances do not change when the buffer slides.
inline void Link(uint16_t* prev, size_t slot, int32_t head, size_t p) {
  // No head (kNil) reads as a distance past the window.
  const int64_t d = int64_t(p) - head;
  prev[slot] = d <= int64_t(kWindowSize) ? uint16_t(d) : 0;
}

// Makes position q the head of its chain.
inline void Push(int32_t& head, uint16_t* prev, size_t slot, size_t q) {
  Link(prev, slot, head, q);
  head = int32_t(q);
}

// The chain slots of a stream shorter than the window: offsets below `links` take the slots
// they take in a full window, so a chain reads the same either way.
bool Widen(uint16_t*& prev, std::unique_ptr<uint16_t[]>& store, size_t links) {
  if (!prev) return true;
  std::unique_ptr<uint16_t[]> wide(new (std::nothrow) uint16_t[kWindowSize]());
  if (!wide) return false;
  std::copy_n(prev, links, wide.get());
  store = std::move(wide);
  prev = store.get();
  return true;
}

void SlideTable(int32_t* table, size_t size, int32_t s) {
  for (size_t i = 0; i < size; ++i) table[i] = table[i] >= s ? table[i] - s : kNil;
}

}  // namespace

void MatchParser::Governor::Searched(bool worthwhile, bool by_one) {
  misses = worthwhile ? 0 : misses + 1;
  if (Probing()) {
    found += worthwhile;
    one_found += worthwhile && by_one;
    if (++at == kProbe) {
      sparse = found < kSparseBelow;
      if (stretch % kOneEvery == 0 || one) one = one_found >= kOneFrom;
      walk_one = !sparse && one;
    }
    return;
  }
  if (++at == kStretch) {
    *this = Governor{.misses = misses, .stretch = stretch + 1, .one = one};
    walk_one = one || stretch % kOneEvery == 0;
  }
}

MatchParser::MatchParser() = default;
MatchParser::~MatchParser() = default;

size_t MatchParser::TableBytes(size_t, size_t expected) {
  const size_t links = LinksFor(expected);
  return Arena::Rounded(kHashSize * sizeof(int32_t)) +
         2 * Arena::Rounded(kLongHashSize * sizeof(int32_t)) +
         Arena::Rounded(kPixelHashSize * sizeof(int32_t)) + 4 * Arena::Rounded(links * 2);
}

size_t MatchParser::LinksFor(size_t expected) {
  // A stream known to be shorter than the window needs chain slots for its own offsets only.
  return expected ? std::min(kWindowSize, std::bit_ceil(expected)) : kWindowSize;
}

bool MatchParser::Init(size_t row_size, size_t expected, Arena* arena) {
  row_size_ = row_size;
  links_ = LinksFor(expected);
  chain_mask_ = links_ - 1;
  if (!arena) {
    if (!own_.Reserve(TableBytes(row_size, expected))) return false;
    arena = &own_;
  }
  return Make(*arena, head_, kHashSize, prev_, links_) &&
         Make(*arena, six_.head, kLongHashSize, six_.prev, links_) &&
         Make(*arena, three_.head, kLongHashSize, three_.prev, links_) &&
         Make(*arena, one_.head, kPixelHashSize, one_.prev, links_);
}

bool MatchParser::Reserve(uint64_t stream_size) {
  if (stream_size <= links_ || links_ == kWindowSize) return true;
  if (!Widen(prev_, wide_[0], links_) || !Widen(six_.prev, wide_[1], links_) ||
      !Widen(three_.prev, wide_[2], links_) || !Widen(one_.prev, wide_[3], links_)) {
    return false;
  }
  links_ = kWindowSize;
  chain_mask_ = kWindowSize - 1;
  return true;
}

void MatchParser::Slide(size_t shift) {
  const int32_t s = int32_t(shift);
  SlideTable(head_, kHashSize, s);
  SlideTable(six_.head, kLongHashSize, s);
  SlideTable(three_.head, kLongHashSize, s);
  SlideTable(one_.head, kPixelHashSize, s);
  base_ += shift;
  pos_ -= shift;
  covered_ -= shift;
  next_insert_ -= shift;
  if (cached_at_ != SIZE_MAX) {
    cached_at_ -= shift;
    cached_.start -= shift;
  }
  if (held_.len) held_.start -= shift;
}

int32_t MatchParser::Before(const uint16_t* prev, size_t p) const {
  const uint16_t d = prev[(base_ + p) & chain_mask_];
  return d ? int32_t(p) - int32_t(d) : kNil;
}

[[gnu::always_inline]] inline int MatchParser::LongestMatch(const uint8_t* buf, size_t end,
                                                            size_t p, int32_t cand, int best_len,
                                                            unsigned& best_dist,
                                                            const uint16_t* prev, int chain) const {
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
    const uint16_t d = prev[(base_ + size_t(cand)) & chain_mask_];
    if (d == 0) break;
    cand -= d;
  }
  return best_len;
}

[[gnu::always_inline]] inline size_t MatchParser::RowOffset(size_t p) const {
  // The parse moves forward a pixel or a match at a time: the row found last, or the next one,
  // nearly always holds p, and spares a division.
  const uint64_t at = base_ + p;
  if (at - row_start_ >= row_size_) {
    row_start_ += row_size_;
    if (at - row_start_ >= row_size_) row_start_ = at - at % row_size_;
  }
  return size_t(at - row_start_);
}

size_t MatchParser::PixelStartFrom(size_t p) const {
  // A row's filter byte is searched from too: it starts the matches that run on from the row
  // above.
  const size_t o = RowOffset(p);
  if (o == 0) return p;
  const size_t r = (o - 1) & 3;
  return r == 0 ? p : p + 4 - r;
}

[[gnu::always_inline]] inline void MatchParser::InsertAt(const uint8_t* buf, size_t end, size_t q,
                                                         bool pixel) {
  const size_t slot = (base_ + q) & chain_mask_;
  const uint8_t* const at = buf + q;
  const uint64_t a = LoadLe64(at);
  Push(head_[HashTwo(a)], prev_, slot, q);
  if (pixel) grey_ = grey_ && at[0] == at[1] && at[0] == at[2];
  if (grey_ || governor_.WalkOne()) Push(one_.head[HashPixel(at)], one_.prev, slot, q);
  if (q + 12 <= end) {
    // The three- and six-pixel hashes share the second word.
    const uint64_t b = q + 16 <= end ? LoadLe64(at + 8) : LoadLe32(at + 8);
    Push(three_.head[HashThree(a, b)], three_.prev, slot, q);
    if (q + 24 <= end) Push(six_.head[HashSix(a, b, LoadLe64(at + 16))], six_.prev, slot, q);
  }
}

void MatchParser::InsertPixelsBelow(const uint8_t* buf, size_t end, size_t limit) {
  size_t q = PixelStartFrom(next_insert_);
  // Hashes read two pixels; the inner loop's, six.
  const size_t stop = std::min(limit, end >= 8 ? end - 7 : 0);
  const size_t whole = end >= 24 ? end - 23 : 0;
  while (q < stop) {
    const size_t o = RowOffset(q);
    if (o == 0) {  // the filter byte
      InsertAt(buf, end, q, false);
      ++q;
      continue;
    }
    // The row's pixel starts, four bytes apart up to the next row's filter byte.
    const size_t row_end = q + (row_size_ - o);
    const size_t part = std::min(row_end, stop);
    // Where six pixels are there to read, no bound needs checking.
    for (const size_t fast = std::min(part, whole); q < fast; q += 4)
      InsertAt(buf, SIZE_MAX, q, true);
    for (; q < part; q += 4) InsertAt(buf, end, q, true);
  }
  next_insert_ = std::max(q, limit);
}

[[gnu::always_inline]] inline int MatchParser::Walk(const uint8_t* buf, size_t end, size_t p,
                                                    const uint16_t* prev, int chain, int shortest,
                                                    unsigned& dist) const {
  const int l = LongestMatch(buf, end, p, Before(prev, p), shortest - 1, dist, prev, chain);
  return l >= shortest ? l : 0;
}

[[gnu::always_inline]] inline MatchParser::Found MatchParser::Cascade(const uint8_t* buf,
                                                                      size_t end, size_t p,
                                                                      bool lazy) const {
  // Each chain is walked only when the longer ones found nothing as long as their hashes.
  const Effort& e = lazy               ? kLazyEffort
                    : grey_            ? kGreyEffort
                    : governor_.sparse ? kSparseEffort
                                       : kMainEffort;
  Found f;
  // The six- and three-pixel chains count what is as long as their hash; the two-pixel one
  // counts a pixel on, which a candidate of another hash can still share.
  if (p + 6 * kPixelBytes <= end) f.len = Walk(buf, end, p, six_.prev, e.six, 6 * kPixel, f.dist);
  if (f.len == 0 && p + 3 * kPixelBytes <= end) {
    f.len = Walk(buf, end, p, three_.prev, e.three, 3 * kPixel, f.dist);
  }
  if (f.len == 0) f.len = Walk(buf, end, p, prev_, e.two, kPixel, f.dist);
  if (f.len < 2 * kPixel && (grey_ || governor_.WalkOne())) {
    unsigned d = 0;
    const int floor = std::max(f.len, int(kMinMatch));
    const int l = LongestMatch(buf, end, p, Before(one_.prev, p), floor, d, one_.prev, kOneChain);
    if (l > floor) f = Found{l, d, true};
  }
  if (p > 0 && buf[p - 1] == buf[p]) {
    // A run of one byte value: copied from one byte back, it goes on past the byte that ends a
    // copy from a pixel back.
    const int run = MatchLength(buf + p - 1, buf + p, int(std::min(kMaxMatch, end - p)));
    if (run > f.len) f = Found{run, 1, false};
  }
  return f;
}

[[gnu::always_inline]] inline MatchParser::Match MatchParser::StretchBack(const uint8_t* buf,
                                                                          size_t p, size_t floor,
                                                                          const Found& f) {
  // Bytes before the pixel that match too join the match; one at the longest length starts
  // earlier instead and ends as much earlier.
  size_t b = 0;
  while (p - b > floor && b < kMaxMatch && p - b - 1 >= f.dist &&
         buf[p - b - 1] == buf[p - b - 1 - f.dist]) {
    ++b;
  }
  return Match{p - b, std::min(f.len + int(b), int(kMaxMatch)), f.dist, f.one};
}

MatchParser::Match MatchParser::PixelMatch(const uint8_t* buf, size_t end, size_t p, size_t floor,
                                           bool lazy) {
  Match m;
  if (p == cached_at_ && (cached_lazy_ || !lazy)) {
    m = cached_;
  } else if (p + 8 <= end) {  // hashes read two pixels: the input's last pixel starts nothing
    if (p != cached_at_) {
      InsertPixelsBelow(buf, end, p);
      InsertAt(buf, end, p, RowOffset(p) != 0);
      next_insert_ = p + 1;
    }
    const Found f = Cascade(buf, end, p, lazy);
    if (f.len >= kPixel) m = StretchBack(buf, p, floor, f);
    cached_at_ = p;
    cached_ = m;
    cached_lazy_ = lazy;
  }
  if (m.len && m.start < floor) {  // the held literals it stretched over are gone
    m.len -= int(floor - m.start);
    m.start = floor;
    if (m.len < kPixel) m.len = 0;
  }
  return m;
}

int MatchParser::LiteralBits(const uint8_t* buf, size_t from, size_t to) const {
  int bits = 0;
  for (size_t i = from; i < to; ++i) bits += costs_.literal[buf[i]];
  return bits;
}

int MatchParser::BitsWith(const uint8_t* buf, size_t lo, const Match& m) const {
  return LiteralBits(buf, lo, m.start) + costs_.Match(unsigned(m.len), m.dist);
}

bool MatchParser::Parse(const uint8_t* buf, size_t end, bool ended, BlockBuilder& block) {
  for (;;) {
    if (block.Full()) return true;
    if (block.FullAt(pos_, pos_ - covered_)) {
      // The block is full: the held literals end it.
      LiteralsTo(buf, pos_, block);
      held_ = Match{};
      return true;
    }
    if (pos_ >= end) {
      if (ended) LiteralsTo(buf, end, block);
      return covered_ < pos_;  // only when the literals did not all fit
    }
    if (!ended && end - pos_ < kLookahead + 16) return false;
    const size_t p = PixelStartFrom(pos_);
    if (p + 8 > end) {
      pos_ = end;
      continue;
    }
    const Match m = PixelMatch(buf, end, p, covered_, false);
    const bool worthwhile = Worthwhile(buf, m);
    governor_.Searched(worthwhile, m.one);
    if (!worthwhile) {
      PassOver(end, p);
    } else if (!Defer(buf, end, p, m)) {
      Take(buf, end, m, block);
    }
  }
}

[[gnu::always_inline]] inline void MatchParser::LiteralsTo(const uint8_t* buf, size_t to,
                                                           BlockBuilder& block) {
  while (covered_ < to && !block.Full()) block.Literal(buf[covered_++]);
}

[[gnu::always_inline]] inline bool MatchParser::Worthwhile(const uint8_t* buf,
                                                           const Match& m) const {
  // A short match must cost fewer bits than the literals it stands for.
  return m.len != 0 &&
         (m.len >= kSureLength || costs_.Match(unsigned(m.len), m.dist) <
                                      LiteralBits(buf, m.start, m.start + size_t(m.len)));
}

[[gnu::always_inline]] inline void MatchParser::PassOver(size_t end, size_t p) {
  pos_ = p + 1;
  if (const int skip = governor_.Skip()) {
    // Data that does not repeat: the next few pixel starts are neither searched nor kept.
    pos_ = std::min(end, p + 1 + kPixelBytes * size_t(skip));
    next_insert_ = std::max(next_insert_, pos_);
  }
}

[[gnu::always_inline]] inline bool MatchParser::Defer(const uint8_t* buf, size_t end, size_t p,
                                                      const Match& m) {
  const int lazy_below = base_ + p < kEarlyBytes ? kEarlyMaxLazy : kPixelMaxLazy;
  if (m.len >= lazy_below || grey_ || governor_.sparse || governor_.one) return false;
  // The next pixel's match wins when it codes the stretch from here to its end for fewer bits
  // per byte than this one does to its own end; the bytes it passes over are coded as
  // literals, or as the start of this match.
  const size_t q = PixelStartFrom(p + 1);
  if (q + 8 > end) return false;
  const Match n = PixelMatch(buf, end, q, covered_, true);
  if (!n.len) return false;
  const size_t m_end = m.start + size_t(m.len), n_end = n.start + size_t(n.len);
  const size_t lo = std::min(m.start, n.start);
  const int a_bits = BitsWith(buf, lo, m);
  int skip = LiteralBits(buf, lo, n.start);
  if (n.start >= m.start + kMinMatch) {
    skip = std::min(
        skip, LiteralBits(buf, lo, m.start) + costs_.Match(unsigned(n.start - m.start), m.dist));
  }
  const int b_bits = skip + costs_.Match(unsigned(n.len), n.dist);
  if (int64_t(b_bits) * int64_t(m_end - lo) >= int64_t(a_bits) * int64_t(n_end - lo)) {
    return false;
  }
  held_ = m;
  pos_ = q;
  return true;
}

[[gnu::always_inline]] inline void MatchParser::Take(const uint8_t* buf, size_t end, const Match& m,
                                                     BlockBuilder& block) {
  if (held_.len && held_.start >= covered_ && m.start >= held_.start + kMinMatch) {
    // The match passed over for this one still covers the bytes up to it.
    const int k = int(std::min(m.start, held_.start + size_t(held_.len)) - held_.start);
    if (k >= int(kMinMatch) && costs_.Match(unsigned(k), held_.dist) <
                                   LiteralBits(buf, held_.start, held_.start + size_t(k))) {
      LiteralsTo(buf, held_.start, block);
      block.Copy(unsigned(k), held_.dist);
      covered_ = held_.start + size_t(k);
    }
  }
  held_ = Match{};
  LiteralsTo(buf, m.start, block);
  block.Copy(unsigned(m.len), m.dist);
  const size_t m_end = m.start + size_t(m.len);
  covered_ = pos_ = m_end;
  if (m.len >= kSkipLength) {
    // Inside a long match, only its first and last pixels join the chains: the pixels between
    // repeat what is there already.
    InsertPixelsBelow(buf, end, std::min(m_end, m.start + size_t(kSkipKeep)));
    next_insert_ = std::max(next_insert_, m_end - size_t(kSkipKeep));
  }
}

}  // namespace tp::deflate
