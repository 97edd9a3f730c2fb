#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/png_format.h"

namespace tp::deflate {

// One parsed DEFLATE symbol: a literal byte (dist 0) or a match of `len` 3..258 bytes at
// distance `dist` 1..32768.
struct Symbol {
  uint16_t len_or_literal;
  uint16_t dist;
};

inline constexpr size_t kWindowSize = 32768;
inline constexpr size_t kMinMatch = 3;
inline constexpr size_t kMaxMatch = 258;
// Bytes of one stored block's payload at most.
inline constexpr size_t kMaxStored = 65535;

// The most bytes a block of `raw` input bytes can take, header bits and byte alignment
// included: the block writer never chooses a form costlier than stored blocks, whose cost is
// 5 bytes per 65535 bytes of input beside the input itself. Sizes output buffers.
constexpr size_t BlockBound(size_t raw) { return raw + 5 * (raw / kMaxStored + 1) + 8; }

// Symbols of the literal/length code (literals, end of block, 29 length codes) and of the
// distance code.
inline constexpr int kNumLitLen = 286;
inline constexpr int kNumDist = 30;

// The length and distance codes: base values and extra bits.
using png::kDistBase;
using png::kDistExtra;
using png::kLenBase;
using png::kLenExtra;

// Each length's code (an index into kLenBase), and a distance's code: by distance - 1 up to
// 256, by (distance - 1) >> 7 past it.
struct CodeTables {
  uint8_t len_code[kMaxMatch + 1] = {};  // length -> index into kLenBase
  uint8_t dist_low[256] = {};            // distance - 1 < 256 -> distance code
  uint8_t dist_high[256] = {};           // (distance - 1) >> 7 -> distance code
  constexpr CodeTables() {
    for (int c = 0; c < 29; ++c) {
      const int end = c == 28 ? 259 : kLenBase[c] + (1 << kLenExtra[c]);
      for (int l = kLenBase[c]; l < end && l <= int(kMaxMatch); ++l) len_code[l] = uint8_t(c);
    }
    len_code[258] = 28;
    for (int c = 0; c < kNumDist; ++c) {
      for (int d = kDistBase[c]; d < kDistBase[c] + (1 << kDistExtra[c]); ++d) {
        if (d - 1 < 256) dist_low[d - 1] = uint8_t(c);
        if (d >= 257) dist_high[(d - 1) >> 7] = uint8_t(c);
      }
    }
  }
};
inline constexpr CodeTables kCodeTables;

[[gnu::always_inline]] inline int DistCode(unsigned dist) {
  return dist <= 256 ? kCodeTables.dist_low[dist - 1] : kCodeTables.dist_high[(dist - 1) >> 7];
}

// How often each literal/length and distance code occurs in a block.
struct BlockCounts {
  uint32_t lit[kNumLitLen];
  uint32_t dist[kNumDist];
};

// The block being built: its symbols, the input offset it starts at, and when it is full. It
// ends at kMaxSymbols symbols (kFirstSymbols for the stream's first block) or kMaxBytes bytes
// of input, counts alone, so where blocks end depends only on the input. It counts the codes as
// the symbols come: the parse knows which kind each is, where a pass over the block would
// mispredict every other branch.
class BlockBuilder {
 public:
  static constexpr size_t kMaxSymbols = 16384;
  // The first block is parsed under guessed costs; ending it early gives the rest of the stream
  // the costs of its own codes (on pictures of one block, 0.6 % smaller).
  static constexpr size_t kFirstSymbols = 4096;
  static constexpr size_t kMaxBytes = size_t{1} << 21;
  // Room kept for the symbols that end a block once the parse finds it full.
  static constexpr size_t kReserve = 8;

  explicit BlockBuilder(Symbol* symbols = nullptr) : symbols_(symbols) {}

  bool Full() const { return count_ >= kMaxSymbols; }
  // Full with `held` literals still to come from input offset `pos` on: the block ends there.
  bool FullAt(size_t pos, size_t held) const {
    return pos - start_ >= kMaxBytes || count_ + held + kReserve > limit_;
  }
  // Literals of the bytes from p on, n of them or as many as the block has room for; how many.
  size_t Literals(const uint8_t* p, size_t n) {
    n = std::min(n, count_ < kMaxSymbols ? kMaxSymbols - count_ : 0);
    Symbol* const s = symbols_ + count_;
    for (size_t i = 0; i < n; ++i) {
      s[i] = Symbol{p[i], 0};
      ++counts_.lit[p[i]];
    }
    count_ += n;
    return n;
  }
  void Copy(unsigned len, unsigned dist) {
    symbols_[count_++] = Symbol{uint16_t(len), uint16_t(dist)};
    ++counts_.lit[257 + kCodeTables.len_code[len]];
    ++counts_.dist[DistCode(dist)];
  }

  // The first block, ended early, goes on to the full length instead (data that does not
  // compress, where its end would only add a stored block's header).
  bool Early() const { return limit_ < kMaxSymbols; }
  void Lengthen() { limit_ = kMaxSymbols; }

  std::span<const Symbol> Symbols() const { return {symbols_, count_}; }
  const BlockCounts& Counts() const { return counts_; }
  size_t Start() const { return start_; }
  // The block was written; the next starts at input offset `start`.
  void Restart(size_t start) {
    start_ = start;
    count_ = 0;
    counts_ = BlockCounts{};
    limit_ = kMaxSymbols;
  }
  // The input buffer moved down by `shift` bytes.
  void Slide(size_t shift) { start_ -= shift; }

 private:
  Symbol* symbols_;
  size_t count_ = 0, start_ = 0;
  size_t limit_ = kFirstSymbols;  // where FullAt ends this block
  BlockCounts counts_{};
};

// LSB-first bit writer with a 64-bit accumulator into a caller's buffer, which must have room
// for BlockBound bytes of every block written before the next Take.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}

  // Appends the `count` (at most 32) low bits of `bits`, whose higher bits are zero.
  void Put(uint64_t bits, int count) {
    acc_ |= bits << used_;
    used_ += count;
    if (used_ >= 32) {
      const uint32_t low = uint32_t(acc_);
      out_[at_] = uint8_t(low);
      out_[at_ + 1] = uint8_t(low >> 8);
      out_[at_ + 2] = uint8_t(low >> 16);
      out_[at_ + 3] = uint8_t(low >> 24);
      at_ += 4;
      acc_ >>= 32;
      used_ -= 32;
    }
  }
  // Pads with zero bits to the next byte boundary and writes out every whole byte.
  void AlignToByte() {
    used_ = (used_ + 7) & ~7;
    FlushWholeBytes();
  }
  // Writes out whole bytes of the accumulator; up to 7 bits stay.
  void FlushWholeBytes() {
    while (used_ >= 8) {
      out_[at_++] = uint8_t(acc_);
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  void PutBytes(const uint8_t* p, size_t n);

  // The symbols' fast path, held in locals while it runs (stores through the byte pointer
  // would otherwise make the compiler reload the writer's fields after each): Add appends bits
  // with no check while the accumulator holds at most 63, Spill writes the whole bytes out with
  // one 8-byte store, leaving at most 7 bits, so the buffer needs 8 bytes of room past them
  // (BlockBound's slack).
  struct Fast {
    uint8_t* out;
    uint64_t acc;
    int used;
    void Add(uint64_t bits, int count) {
      acc |= bits << used;
      used += count;
    }
    void Spill() {
      const uint64_t le = std::endian::native == std::endian::little ? acc : std::byteswap(acc);
      std::memcpy(out, &le, sizeof le);
      out += used >> 3;
      acc = used >= 64 ? 0 : acc >> (used & ~7);
      used &= 7;
    }
  };
  Fast Begin() {
    Fast f{out_ + at_, acc_, used_};
    f.Spill();
    return f;
  }
  void End(const Fast& f) {
    at_ = size_t(f.out - out_);
    acc_ = f.acc;
    used_ = f.used;
  }

  // Bytes finished in the buffer; Take hands them over and starts the buffer again (the bits
  // of an unfinished byte stay in the accumulator).
  size_t Finished() const { return at_; }
  void Restart() { at_ = 0; }
  const uint8_t* Data() const { return out_; }
  // Goes on in a larger buffer `out`, with the finished bytes copied over.
  void MoveTo(uint8_t* out) {
    for (size_t i = 0; i < at_; ++i) out[i] = out_[i];
    out_ = out;
  }

 private:
  uint8_t* out_;
  size_t at_ = 0;
  uint64_t acc_ = 0;
  int used_ = 0;
};

// What each symbol costs, in bits with its extra bits, under the codes of the block written last:
// the parser weighs a match against the literals it replaces with them. Before any block, the
// fixed codes' costs.
struct SymbolCosts {
  uint8_t literal[256];
  uint8_t length[kMaxMatch + 1];
  // A distance's code with its extra bits: by distance - 1 up to 256, by (distance - 1) >> 7
  // past it, as the distance codes are looked up.
  uint8_t dist_near[256], dist_far[256];
  // The cheapest literal: a match cheaper than this per byte beats any literals.
  int min_literal;

  SymbolCosts();
  // The costs under these code lengths (286 literal/length, 30 distance); a symbol the block did
  // not use, and so has no code, is priced as a rare one.
  void Set(const uint8_t* lit_len, const uint8_t* dist_len);
  int Match(unsigned len, unsigned dist) const {
    return length[len] + (dist <= 256 ? dist_near[dist - 1] : dist_far[(dist - 1) >> 7]);
  }
};

// Whether the block's symbols, standing for `raw_size` bytes, are cheapest as a stored block.
bool StoredIsCheapest(const BlockBuilder& block, size_t raw_size);

// Writes the block's symbols (which stand for the bytes `raw`) in whichever of the stored,
// fixed-code and dynamic-code forms is shortest; `final` marks the stream's last block.
// With `costs`, records the symbol costs under the codes written (a stored block leaves them).
void WriteBlock(BitWriter& bits, const BlockBuilder& block, std::span<const uint8_t> raw,
                bool final, SymbolCosts* costs = nullptr);

}  // namespace tp::deflate
