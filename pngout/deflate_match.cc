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

bool MatchParser::Init() {
  head_.reset(new (std::nothrow) int32_t[kHashSize]);
  prev_.reset(new (std::nothrow) int32_t[kWindowSize]);
  if (!head_ || !prev_) return false;
  std::fill_n(head_.get(), kHashSize, kNil);
  std::fill_n(prev_.get(), kWindowSize, kNil);
  return true;
}

void MatchParser::Slide(size_t shift) {
  const int32_t s = int32_t(shift);
  for (size_t i = 0; i < kHashSize; ++i) head_[i] = head_[i] >= s ? head_[i] - s : kNil;
  for (size_t i = 0; i < kWindowSize; ++i) prev_[i] = prev_[i] >= s ? prev_[i] - s : kNil;
  base_ += shift;
  pos_ -= shift;
  covered_ -= shift;
}

void MatchParser::Insert(const uint8_t* buf, size_t end, size_t p) {
  if (p + kMinMatch > end) return;
  int32_t& head = head_[Hash3(buf + p)];
  prev_[(base_ + p) & kChainMask] = head;
  head = int32_t(p);
}

int MatchParser::LongestMatch(const uint8_t* buf, size_t end, size_t p, int32_t cand, int best_len,
                              unsigned& best_dist) const {
  const int max = int(std::min(kMaxMatch, end - p));
  if (best_len >= max) return best_len;
  const int64_t limit = int64_t(p) - int64_t(kWindowSize);
  int chain = best_len >= kGoodLength ? kMaxChain / 4 : kMaxChain;
  const uint8_t* const here = buf + p;
  while (cand >= 0 && cand >= limit && chain-- > 0) {
    const uint8_t* const there = buf + cand;
    if (there[best_len] == here[best_len] && there[0] == here[0] && there[1] == here[1]) {
      const int len = MatchLength(there, here, max);
      if (len > best_len) {
        best_len = len;
        best_dist = unsigned(p - size_t(cand));
        if (len >= kNiceLength || len >= max) break;
      }
    }
    const int32_t next = prev_[(base_ + size_t(cand)) & kChainMask];
    // A slot reused by a newer position ends the chain.
    if (next >= cand) break;
    cand = next;
  }
  return best_len;
}

void MatchParser::Parse(const uint8_t* buf, size_t end, bool ended, Symbol* out, size_t& count,
                        size_t max_count, size_t block_start, size_t max_raw) {
  for (;;) {
    if (count >= max_count || covered_ - block_start >= max_raw) return;
    if (!ended && end - pos_ < kLookahead) return;
    if (pos_ >= end) {
      if (literal_held_) {
        out[count++] = Symbol{buf[pos_ - 1], 0};
        covered_ = pos_;
        literal_held_ = false;
      }
      return;
    }
    int cur_len = 2;
    unsigned cur_dist = 0;
    if (pos_ + kMinMatch <= end) {
      int32_t& head = head_[Hash3(buf + pos_)];
      const int32_t cand = head;
      prev_[(base_ + pos_) & kChainMask] = cand;
      head = int32_t(pos_);
      if (prev_len_ < kMaxLazy) {
        cur_len = LongestMatch(buf, end, pos_, cand, std::max(prev_len_, 2), cur_dist);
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
