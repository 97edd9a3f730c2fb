#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pngout/deflate_block.h"

namespace tp::deflate {

// The match search and lazy parse over a sliding buffer of input. Every decision at a position
// depends only on the input bytes from 32 KiB behind it to kLookahead bytes ahead of it (or the
// end of the input, once it is known), never on how the input was cut into pieces or where the
// buffer slid: the same input always gives the same symbols.
class MatchParser {
 public:
  // Bytes past a position that must be in the buffer before it is parsed (unless the input has
  // ended): the longest match from the next position, plus the bytes a hash or a compare reads.
  static constexpr size_t kLookahead = kMaxMatch + 1 + 8;
  // Bytes the buffer must hold readable past its end for the 8-byte compares.
  static constexpr size_t kPadding = 16;

  MatchParser();
  ~MatchParser();
  MatchParser(const MatchParser&) = delete;
  MatchParser& operator=(const MatchParser&) = delete;

  // The hash tables; false when memory is short.
  bool Init();

  // Parses buf[Position(), end) into out[count...], stopping when `count` reaches `max_count`,
  // when the symbols made since `block_start` cover `max_raw` bytes, or when the next position
  // lacks its lookahead (while `ended` is false). With `ended` true, also emits a literal that is
  // still held, so the parse covers every byte up to `end`.
  void Parse(const uint8_t* buf, size_t end, bool ended, Symbol* out, size_t& count,
             size_t max_count, size_t block_start, size_t max_raw);

  // The first byte no symbol covers yet.
  size_t Covered() const { return covered_; }
  // The next position to decide; the byte before it may still be held as a literal.
  size_t Position() const { return pos_; }
  // The buffer moved down by `shift` bytes (no more than Covered() - kWindowSize back from
  // Position()).
  void Slide(size_t shift);

 private:
  int LongestMatch(const uint8_t* buf, size_t end, size_t p, int32_t cand, int best_len,
                   unsigned& best_dist) const;
  void Insert(const uint8_t* buf, size_t end, size_t p);

  std::unique_ptr<int32_t[]> head_, prev_;
  uint64_t base_ = 0;  // stream offset of buf[0]: the chain slots follow stream offsets
  size_t pos_ = 0, covered_ = 0;
  // The match found at pos_ - 1, still waiting for the lazy look at pos_.
  int prev_len_ = 0;
  unsigned prev_dist_ = 0;
  bool literal_held_ = false;
  size_t inserted_ = 0;  // positions below this are in the hash chains
};

}  // namespace tp::deflate
