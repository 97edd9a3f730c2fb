#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "pngout/deflate_arena.h"
#include "pngout/deflate_block.h"
#include "pngout/deflate_matchfinder.h"

namespace tp::deflate {

// The parse over a sliding buffer of input: it owns the loop over pixel starts, asks the pixel
// match finder, takes the lazy step and writes the symbols into the block builder. Every decision
// at a position depends only on the input bytes from 32 KiB behind it to kLookahead bytes ahead of
// it (or the end of the input, once it is known), never on how the input was cut into pieces or
// where the buffer slid: the same input always gives the same symbols.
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

  // The hash tables; false when memory is short. The input is filtered RGBA rows of `row_size`
  // (1 + 4 x width) bytes, searched from pixel starts only. `expected`, when not 0, is the
  // stream's length as far as known: the chains get room for that much (a small picture
  // touches no more than it needs) until Reserve asks for more. The tables are carved from
  // `arena` (TableBytes of it), or from the parser's own when it is null.
  bool Init(size_t row_size, size_t expected = 0, Arena* arena = nullptr);
  static size_t TableBytes(size_t row_size, size_t expected);
  // Room in the chains for a stream of `stream_size` bytes; false when memory is short. The
  // symbols do not depend on it.
  bool Reserve(uint64_t stream_size);

  // Parses buf[Position(), end) into `block`, stopping when the block is full or when the next
  // position lacks its lookahead (while `ended` is false). With `ended` true, also emits the
  // literals still held, so the parse covers every byte up to `end`. True when the block is
  // full: the caller writes it out and parses on.
  bool Parse(const uint8_t* buf, size_t end, bool ended, BlockBuilder& block);

  // The first byte no symbol covers yet.
  size_t Covered() const { return covered_; }
  // The next position to decide; the byte before it may still be held as a literal.
  size_t Position() const { return pos_; }
  // The buffer moved down by `shift` bytes (no more than Covered() - kWindowSize back from
  // Position()).
  void Slide(size_t shift);
  // The costs the parse weighs matches with; the block writer updates them.
  SymbolCosts& Costs() { return costs_; }

 private:
  // The offset of p in its row.
  size_t RowOffset(size_t p) const;
  // The first pixel start (or row start) at or after p.
  size_t PixelStartFrom(size_t p) const;
  // Puts pixel start q into the match finder; `pixel` is false at a row's filter byte.
  void InsertAt(const uint8_t* buf, size_t end, size_t q, bool pixel);
  // Puts the pixel starts below `limit` into the chains.
  void InsertPixelsBelow(const uint8_t* buf, size_t end, size_t limit);
  struct Match {
    size_t start = 0;
    int len = 0;
    unsigned dist = 0;
    bool one = false;  // found in the chain of one pixel
  };
  // How hard the search tries, decided a stretch of searches at a time from what the stretch's
  // first searches (the probe, at full effort) found. Data that does not repeat gets a token
  // search that passes over more and more pixel starts while it finds nothing, and no lazy
  // step. Colour pictures walk the one-pixel chain in the probe, and through the stretch where
  // the probe took enough of its matches (dithered palette pictures: their pixels recur alone),
  // without the lazy step there, which only defers such matches into literals. It counts
  // decisions of the parse alone, so it depends only on the input bytes.
  struct Governor {
    static constexpr int kStretch = 4096;  // searches
    static constexpr int kProbe = 512;
    // Fewer worthwhile matches than this in the probe: the rest of the stretch searches little.
    static constexpr int kSparseBelow = 24;
    // One-pixel matches taken in the probe from which the stretch goes on walking that chain.
    static constexpr int kOneFrom = 8;
    // The stretches whose probe walks that chain where the last such probe did not take to it.
    static constexpr int kOneEvery = 8;
    // In a sparse stretch, after every 16 searches in a row that found nothing, a search passes
    // over one more pixel start (which joins no chain either), up to this many.
    static constexpr int kMaxSkip = 7;
    static constexpr int kMissesPerSkip = 16;

    int at = 0, found = 0, one_found = 0, misses = 0, stretch = 0;
    bool sparse = false, one = false, walk_one = true;

    bool Probing() const { return at < kProbe; }
    // Kept as it changes, since every pixel start's insert asks.
    bool WalkOne() const { return walk_one; }
    int Skip() const { return sparse ? std::min(kMaxSkip, misses / kMissesPerSkip) : 0; }
    [[gnu::always_inline]] void Searched(bool worthwhile, bool by_one) {
      misses = worthwhile ? 0 : misses + 1;
      if (Probing()) {
        found += worthwhile;
        one_found += worthwhile && by_one;
        if (++at == kProbe) Decide();
      } else if (++at == kStretch) {
        Next();
      }
    }
    // The probe's verdict on the stretch; the next stretch.
    void Decide();
    void Next();
  };

  // The match finder's effort at a pixel start: the lazy look's, grey pictures', a sparse
  // stretch's or the main one.
  const Effort& EffortFor(bool lazy, size_t p) const;
  // f at p, stretched back over the held literals down to `floor`.
  static Match StretchBack(const uint8_t* buf, size_t p, size_t floor, const Found& f);
  // The best match at pixel start p, stretched back over held literals down to `floor`: its
  // start and length (0 when none), found with the lazy look's effort or the full one.
  Match PixelMatch(const uint8_t* buf, size_t end, size_t p, size_t floor, bool lazy);
  // The parse's steps: the held literals up to `to` into the block; whether a match pays for
  // itself; past a pixel start without a match; the lazy step (true when m is held for the next
  // pixel's match); a match taken, after what is left of a held one.
  void LiteralsTo(const uint8_t* buf, size_t to, BlockBuilder& block);
  bool Worthwhile(const uint8_t* buf, const Match& m) const;
  void PassOver(size_t end, size_t p);
  bool Defer(const uint8_t* buf, size_t end, size_t p, const Match& m);
  void Take(const uint8_t* buf, size_t end, const Match& m, BlockBuilder& block);
  // Bits of buf[from, to) as literals.
  int LiteralBits(const uint8_t* buf, size_t from, size_t to) const;
  // Bits of buf[lo, m's end) coded as literals up to m, then m.
  int BitsWith(const uint8_t* buf, size_t lo, const Match& m) const;

  static size_t LinksFor(size_t expected);

  PixelMatchFinder finder_;
  Arena own_;  // the finder's tables, unless the caller's arena holds them
  SymbolCosts costs_;
  uint64_t base_ = 0;  // stream offset of buf[0]
  size_t pos_ = 0, covered_ = 0;
  size_t row_size_ = 0;
  mutable uint64_t row_start_ = 0;  // stream offset of the row RowOffset found last
  size_t next_insert_ = 0;          // pixel starts below this are in the chains
  bool grey_ = true;                // every pixel so far has R = G = B
  Match held_;                      // a match passed over for the next pixel's
  Governor governor_;
  Match cached_;  // the last pixel-start search, which the next step may reuse
  size_t cached_at_ = SIZE_MAX;
  bool cached_lazy_ = false;  // made with the lazy look's effort: a full search looks again
};

}  // namespace tp::deflate
