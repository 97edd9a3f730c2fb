#include "pngout/deflate_match.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "common/endian.h"

namespace tp::deflate {
namespace {

constexpr int kPixel = int(kPixelBytes);

// Pixel mode's search effort: candidates walked in the chains of six, three and two pixels at
// a pixel start, and in the lazy look at the next one. See DEFLATE_NOTES.md for what each
// costs and saves.
constexpr Effort kMainEffort{12, 8, 4};
// In the stream's first kEarlyBytes (all of a small picture), a deeper six-pixel chain: a
// smooth picture with faint noise repeats its 24-byte stretches more than 12 times a window
// (256x256 gradient 1.005 -> 0.997 of zlib 6; 16 candidates the most no file goes over with).
constexpr Effort kEarlyEffort{16, 8, 4};
constexpr Effort kLazyEffort{2, 2, 1};
// Grey pictures never look ahead and search less: their rows are a quarter as varied.
constexpr Effort kGreyEffort{8, 4, 4};
// Where the stretch's first searches found next to nothing: a token search.
constexpr Effort kSparseEffort{1, 1, 1};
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

}  // namespace

void MatchParser::Governor::Decide() {
  sparse = found < kSparseBelow;
  if (stretch % kOneEvery == 0 || one) one = one_found >= kOneFrom;
  walk_one = !sparse && one;
}

void MatchParser::Governor::Next() {
  *this = Governor{.misses = misses, .stretch = stretch + 1, .one = one};
  walk_one = one || stretch % kOneEvery == 0;
}

MatchParser::MatchParser() = default;
MatchParser::~MatchParser() = default;

size_t MatchParser::TableBytes(size_t, size_t expected) {
  return PixelMatchFinder::TableBytes(LinksFor(expected));
}

size_t MatchParser::LinksFor(size_t expected) {
  // A stream known to be shorter than the window needs chain slots for its own offsets only.
  return expected ? std::min(kWindowSize, std::bit_ceil(expected)) : kWindowSize;
}

bool MatchParser::Init(size_t row_size, size_t expected, Arena* arena) {
  row_size_ = row_size;
  if (!arena) {
    if (!own_.Reserve(TableBytes(row_size, expected))) return false;
    arena = &own_;
  }
  return finder_.Init(*arena, LinksFor(expected));
}

bool MatchParser::Reserve(uint64_t stream_size) {
  return stream_size <= finder_.Links() || finder_.Widen();
}

void MatchParser::Slide(size_t shift) {
  finder_.Slide(shift);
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

[[gnu::always_inline]] inline size_t MatchParser::PixelStartFrom(size_t p) const {
  // A row's filter byte is searched from too: it starts the matches that run on from the row
  // above.
  const size_t o = RowOffset(p);
  if (o == 0) return p;
  const size_t r = (o - 1) % kPixelBytes;
  return r == 0 ? p : p + kPixelBytes - r;
}

[[gnu::always_inline]] inline void MatchParser::InsertAt(const uint8_t* buf, size_t end, size_t q,
                                                         bool pixel) {
  const uint8_t* const at = buf + q;
  if (pixel) grey_ = grey_ && at[0] == at[1] && at[0] == at[2];
  // Grey pictures always walk the one-pixel chain (a repeated grey pixel is four bytes for the
  // price of one match), colour ones as the governor says.
  finder_.Insert(buf, end, q, grey_ || governor_.WalkOne());
}

void MatchParser::InsertPixelsBelow(const uint8_t* buf, size_t end, size_t limit) {
  size_t q = PixelStartFrom(next_insert_);
  // Hashes read two pixels; the inner loop's, six.
  const size_t stop = std::min(limit, end >= 2 * kPixelBytes ? end - (2 * kPixelBytes - 1) : 0);
  const size_t whole = end >= 6 * kPixelBytes ? end - (6 * kPixelBytes - 1) : 0;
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
    for (const size_t fast = std::min(part, whole); q < fast; q += kPixelBytes)
      InsertAt(buf, SIZE_MAX, q, true);
    for (; q < part; q += kPixelBytes) InsertAt(buf, end, q, true);
  }
  next_insert_ = std::max(q, limit);
}

[[gnu::always_inline]] inline const Effort& MatchParser::EffortFor(bool lazy, size_t p) const {
  return lazy                      ? kLazyEffort
         : grey_                   ? kGreyEffort
         : governor_.sparse        ? kSparseEffort
         : base_ + p < kEarlyBytes ? kEarlyEffort
                                   : kMainEffort;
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
  } else if (p + 2 * kPixelBytes <=
             end) {  // hashes read two pixels: the input's last pixel starts nothing
    if (p != cached_at_) {
      InsertPixelsBelow(buf, end, p);
      InsertAt(buf, end, p, RowOffset(p) != 0);
      next_insert_ = p + 1;
    }
    const Found f = finder_.Longest(buf, end, p, EffortFor(lazy, p), grey_ || governor_.WalkOne());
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

[[gnu::always_inline]] inline int MatchParser::LiteralBits(const uint8_t* buf, size_t from,
                                                           size_t to) const {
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
    if (p + 2 * kPixelBytes > end) {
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
  if (covered_ < to) covered_ += block.Literals(buf + covered_, to - covered_);
}

[[gnu::always_inline]] inline bool MatchParser::Worthwhile(const uint8_t* buf,
                                                           const Match& m) const {
  // A short match must cost fewer bits than the literals it stands for; one cheaper than the
  // cheapest literal per byte needs no count.
  if (m.len == 0) return false;
  if (m.len >= kSureLength) return true;
  const int bits = costs_.Match(unsigned(m.len), m.dist);
  return bits < m.len * costs_.min_literal ||
         bits < LiteralBits(buf, m.start, m.start + size_t(m.len));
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
  if (q + 2 * kPixelBytes > end) return false;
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
