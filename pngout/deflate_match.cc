#include "pngout/deflate_match.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace tp::deflate {
namespace {

constexpr int kHashBits = 15;
constexpr size_t kHashSize = size_t{1} << kHashBits;
constexpr size_t kChainMask = kWindowSize - 1;
constexpr int32_t kNil = INT32_MIN / 2;

// The search effort: candidates per position, fewer once a good match is held; the length that
// ends a search; the held length past which the next position is not searched.
constexpr int kMaxChain = 128;
constexpr int kGoodLength = 8;
constexpr int kNiceLength = 128;
constexpr int kMaxLazy = 16;
// A 3-byte match this far back costs more than its literals.
constexpr unsigned kTooFar = 4096;

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
inline uint32_t Hash3(const uint8_t* p) {
  return ((Load32(p) & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - kHashBits);
}
// Pixel starts hash two pixels: one pixel alone repeats too often in a picture for its chain to
// reach the best of its matches (bench/pngout/deflate_sizes measured both; see DEFLATE_NOTES.md).
// A second table hashes three: its chains are sparser, so the same effort reaches further back
// for the long matches; the two-pixel chain is walked only when it finds none of 12 bytes.
inline uint32_t HashTwoPixels(const uint8_t* p) {
  return uint32_t((Load64(p) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}
inline uint32_t HashThreePixels(const uint8_t* p) {
  return uint32_t(((Load64(p) ^ (uint64_t(Load32(p + 8)) << 13)) * 0xD6E8FEB86659FD93ull) >>
                  (64 - kHashBits));
}
// Candidates per pixel start.
// Candidates per pixel start in the two-pixel chain, and in the three-pixel chain; the lazy
// look at the next pixel walks fewer.
constexpr int kPixelChain = 32;
constexpr int kLazyChain = 8;
constexpr int kLongChainFactor = 4;

// Bytes equal at a and b, at most `max`; both may be read 8 bytes past `max`.
inline int MatchLength(const uint8_t* a, const uint8_t* b, int max) {
  int n = 0;
  while (n < max) {
    const uint64_t x = Load64(a + n) ^ Load64(b + n);
    if (x) return std::min(max, n + std::countr_zero(x) / 8);
    n += 8;
  }
  return max;
}

}  // namespace

MatchParser::MatchParser() = default;
MatchParser::~MatchParser() = default;

bool MatchParser::Init(size_t row_size) {
  row_size_ = row_size;
  head_.reset(new (std::nothrow) int32_t[kHashSize]);
  prev_.reset(new (std::nothrow) int32_t[kWindowSize]);
  if (!head_ || !prev_) return false;
  std::fill_n(head_.get(), kHashSize, kNil);
  std::fill_n(prev_.get(), kWindowSize, kNil);
  if (row_size) {
    head3_.reset(new (std::nothrow) int32_t[kHashSize]);
    prev3_.reset(new (std::nothrow) int32_t[kWindowSize]);
    if (!head3_ || !prev3_) return false;
    std::fill_n(head3_.get(), kHashSize, kNil);
    std::fill_n(prev3_.get(), kWindowSize, kNil);
  }
  return true;
}

void MatchParser::Slide(size_t shift) {
  const int32_t s = int32_t(shift);
  for (size_t i = 0; i < kHashSize; ++i) head_[i] = head_[i] >= s ? head_[i] - s : kNil;
  for (size_t i = 0; i < kWindowSize; ++i) prev_[i] = prev_[i] >= s ? prev_[i] - s : kNil;
  if (head3_) {
    for (size_t i = 0; i < kHashSize; ++i) head3_[i] = head3_[i] >= s ? head3_[i] - s : kNil;
    for (size_t i = 0; i < kWindowSize; ++i) prev3_[i] = prev3_[i] >= s ? prev3_[i] - s : kNil;
  }
  base_ += shift;
  pos_ -= shift;
  covered_ -= shift;
  next_insert_ -= shift;
  if (cached_at_ != SIZE_MAX) {
    cached_at_ -= shift;
    cached_.start -= shift;
  }
}

void MatchParser::Insert(const uint8_t* buf, size_t end, size_t p) {
  if (p + kMinMatch > end) return;
  int32_t& head = head_[Hash3(buf + p)];
  prev_[(base_ + p) & kChainMask] = head;
  head = int32_t(p);
}

int MatchParser::LongestMatch(const uint8_t* buf, size_t end, size_t p, int32_t cand, int best_len,
                              unsigned& best_dist, const int32_t* prev, int chain) const {
  const int max = int(std::min(kMaxMatch, end - p));
  if (best_len >= max) return best_len;
  const int64_t limit = int64_t(p) - int64_t(kWindowSize);
  if (best_len >= kGoodLength) chain /= 4;
  const uint8_t* const here = buf + p;
  while (cand >= 0 && cand >= limit && chain-- > 0) {
    const uint8_t* const there = buf + cand;
    // Only a match longer than the best so far counts: the byte past the best and the first
    // three must agree.
    if (there[best_len] == here[best_len] && ((Load32(there) ^ Load32(here)) & 0xFFFFFFu) == 0) {
      const int len = MatchLength(there, here, max);
      if (len > best_len) {
        best_len = len;
        best_dist = unsigned(p - size_t(cand));
        if (len >= kNiceLength || len >= max) break;
      }
    }
    const int32_t next = prev[(base_ + size_t(cand)) & kChainMask];
    // A slot reused by a newer position ends the chain.
    if (next >= cand) break;
    cand = next;
  }
  return best_len;
}

bool MatchParser::Parse(const uint8_t* buf, size_t end, bool ended, Symbol* out, size_t& count,
                        size_t max_count, size_t block_start, size_t max_raw) {
  return row_size_ ? ParsePixels(buf, end, ended, out, count, max_count, block_start, max_raw)
                   : ParseBytes(buf, end, ended, out, count, max_count, block_start, max_raw);
}

size_t MatchParser::PixelStartFrom(size_t p) const {
  const size_t o = size_t((base_ + p) % row_size_);
  if (o == 0) return p + 1;
  const size_t r = (o - 1) & 3;
  if (r == 0) return p;
  const size_t q = p + 4 - r;
  return o + 4 - r == row_size_ ? q + 1 : q;
}

void MatchParser::InsertPixelsBelow(const uint8_t* buf, size_t end, size_t limit) {
  size_t q = PixelStartFrom(next_insert_);
  if (q >= limit) return;
  size_t o = size_t((base_ + q) % row_size_);
  for (; q < limit && q + 8 <= end; q += 4, o += 4) {
    if (o == row_size_) {  // past the row's last pixel: over the next row's filter byte
      o = 1;
      ++q;
      if (q >= limit || q + 8 > end) break;
    }
    int32_t& head = head_[HashTwoPixels(buf + q)];
    prev_[(base_ + q) & kChainMask] = head;
    head = int32_t(q);
    if (q + 12 <= end) {
      int32_t& head3 = head3_[HashThreePixels(buf + q)];
      prev3_[(base_ + q) & kChainMask] = head3;
      head3 = int32_t(q);
    }
  }
  next_insert_ = std::max(q, limit);
}

MatchParser::Match MatchParser::PixelMatch(const uint8_t* buf, size_t end, size_t p, size_t floor,
                                           int chain) {
  Match m;
  if (p == cached_at_ && cached_chain_ >= chain) {
    m = cached_;
  } else {
    // Hashes read two pixels: the last pixel of the input is never a search's start.
    if (p + 8 <= end) {
      int32_t cand, cand3 = kNil;
      const size_t slot = (base_ + p) & kChainMask;
      if (p == cached_at_) {  // searched before with fewer candidates: p is in its chains
        cand = prev_[slot];
        cand3 = prev3_[slot];
      } else {
        InsertPixelsBelow(buf, end, p);
        int32_t& head = head_[HashTwoPixels(buf + p)];
        cand = head;
        prev_[slot] = cand;
        head = int32_t(p);
        if (p + 12 <= end) {
          int32_t& head3 = head3_[HashThreePixels(buf + p)];
          cand3 = head3;
          prev3_[slot] = cand3;
          head3 = int32_t(p);
        }
        next_insert_ = p + 1;
      }
      unsigned dist = 0;
      int len = 3;
      if (p + 12 <= end) {
        len = LongestMatch(buf, end, p, cand3, 11, dist, prev3_.get(), kLongChainFactor * chain);
      }
      if (len < 12) len = LongestMatch(buf, end, p, cand, 3, dist, prev_.get(), chain);
      if (len >= 4) {
        // Bytes before the pixel that match too join the match.
        size_t b = 0;
        while (p - b > floor && len + int(b) < int(kMaxMatch) && p - b - 1 >= dist &&
               buf[p - b - 1] == buf[p - b - 1 - dist]) {
          ++b;
        }
        m = Match{p - b, len + int(b), dist};
      }
    }
    cached_at_ = p;
    cached_ = m;
    cached_chain_ = chain;
  }
  if (m.len && m.start < floor) {  // the held literals it stretched over are gone
    m.len -= int(floor - m.start);
    m.start = floor;
    if (m.len < 4) m.len = 0;
  }
  return m;
}

bool MatchParser::ParsePixels(const uint8_t* buf, size_t end, bool ended, Symbol* out,
                              size_t& count, size_t max_count, size_t block_start, size_t max_raw) {
  auto literals_to = [&](size_t to) {
    while (covered_ < to && count < max_count) out[count++] = Symbol{buf[covered_++], 0};
  };
  for (;;) {
    if (count >= max_count) return true;
    if (pos_ - block_start >= max_raw || count + (pos_ - covered_) + 8 > max_count) {
      // The block is full: the held literals end it.
      literals_to(pos_);
      return true;
    }
    if (pos_ >= end) {
      if (ended) literals_to(end);
      return covered_ < pos_;  // only when the literals did not all fit
    }
    if (!ended && end - pos_ < kLookahead + 16) return false;
    const size_t p = PixelStartFrom(pos_);
    if (p + 8 > end) {
      pos_ = end;
      continue;
    }
    const Match m = PixelMatch(buf, end, p, covered_, kPixelChain);
    if (m.len == 0) {
      pos_ = p + 1;
      continue;
    }
    if (m.len < kMaxLazy) {
      // A match from the next pixel that is longer wins; its own successor is looked at next.
      const size_t q = PixelStartFrom(p + 1);
      if (q + 8 <= end) {
        const Match n = PixelMatch(buf, end, q, covered_, kLazyChain);
        // It must reach past this one's end by more than twice the bytes it leaves as
        // literals: a literal pixel costs about what two matched ones save.
        const size_t m_end = m.start + size_t(m.len), n_end = n.start + size_t(n.len);
        const size_t literals = n.start > m.start ? n.start - m.start : 0;
        if (n_end > m_end + 2 * literals) {
          pos_ = q;
          continue;
        }
      }
    }
    literals_to(m.start);
    out[count++] = Symbol{uint16_t(m.len), uint16_t(m.dist)};
    covered_ = pos_ = m.start + size_t(m.len);
  }
}

bool MatchParser::ParseBytes(const uint8_t* buf, size_t end, bool ended, Symbol* out, size_t& count,
                             size_t max_count, size_t block_start, size_t max_raw) {
  for (;;) {
    if (count >= max_count || covered_ - block_start >= max_raw) return true;
    if (!ended && end - pos_ < kLookahead) return false;
    if (pos_ >= end) {
      if (literal_held_) {
        out[count++] = Symbol{buf[pos_ - 1], 0};
        covered_ = pos_;
        literal_held_ = false;
      }
      return false;
    }
    int cur_len = 2;
    unsigned cur_dist = 0;
    if (pos_ + kMinMatch <= end) {
      int32_t& head = head_[Hash3(buf + pos_)];
      const int32_t cand = head;
      prev_[(base_ + pos_) & kChainMask] = cand;
      head = int32_t(pos_);
      if (prev_len_ < kMaxLazy) {
        cur_len = LongestMatch(buf, end, pos_, cand, std::max(prev_len_, 2), cur_dist, prev_.get(),
                               kMaxChain);
        if (cur_len == 3 && cur_dist > kTooFar) cur_len = 2;
        if (cur_len <= prev_len_) cur_len = 2;  // nothing longer than the held match
      }
    }
    if (prev_len_ >= int(kMinMatch) && cur_len <= prev_len_) {
      out[count++] = Symbol{uint16_t(prev_len_), uint16_t(prev_dist_)};
      const size_t next = pos_ - 1 + size_t(prev_len_);
      for (size_t p = pos_ + 1; p < next; ++p) Insert(buf, end, p);
      pos_ = next;
      covered_ = next;
      literal_held_ = false;
      prev_len_ = 0;
      continue;
    }
    if (literal_held_) {
      out[count++] = Symbol{buf[pos_ - 1], 0};
      covered_ = pos_;
    }
    literal_held_ = true;
    prev_len_ = cur_len >= int(kMinMatch) ? cur_len : 0;
    prev_dist_ = cur_dist;
    ++pos_;
  }
}

}  // namespace tp::deflate
