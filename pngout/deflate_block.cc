#include "pngout/deflate_block.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tp::deflate {
namespace {

constexpr int kNumCodeLen = 19;
constexpr int kEndOfBlock = 256;

constexpr uint8_t kCodeLenOrder[kNumCodeLen] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

// Huffman code lengths, in stages: the used symbols sorted by frequency, the tree built in place
// over their weights, its leaves' depths, the depths limited, and the lengths handed out.

// The used symbols by ascending frequency (then symbol) into `order`, their frequencies into
// `weight`; returns how many there are.
int SortByFrequency(const uint32_t* freq, int n, uint32_t* order, uint32_t* weight) {
  int used = 0;
  for (int s = 0; s < n; ++s) {
    if (freq[s]) order[used++] = uint32_t(s);
  }
  std::sort(order, order + used,
            [&](uint32_t a, uint32_t b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
  for (int i = 0; i < used; ++i) weight[i] = freq[order[i]];
  return used;
}

// The minimum-redundancy tree over the m >= 2 sorted weights in a, built in place (Moffat and
// Katajainen): a[i] becomes the parent of internal node i, the root at m - 2.
void BuildTree(uint32_t* a, int m) {
  a[0] += a[1];
  int root = 0, leaf = 2;
  for (int next = 1; next < m - 1; ++next) {
    if (leaf >= m || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = uint32_t(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= m || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = uint32_t(next);
    } else {
      a[next] += a[leaf++];
    }
  }
}

// From the parents BuildTree left, each leaf's depth: a[i] becomes the code length of the i-th
// least frequent symbol.
void TreeDepths(uint32_t* a, int m) {
  a[m - 2] = 0;
  for (int next = m - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  int avail = 1, used_nodes = 0, depth = 0;
  int root = m - 2, next = m - 1;
  while (avail > 0) {
    while (root >= 0 && int(a[root]) == depth) {
      ++used_nodes;
      --root;
    }
    while (avail > used_nodes) {
      a[next--] = uint32_t(depth);
      --avail;
    }
    avail = 2 * used_nodes;
    ++depth;
    used_nodes = 0;
  }
}

// How many codes of each length, none past `limit`: lengths over it are cut and the code made
// complete again by lengthening the shortest codes that can take it.
void LimitLengths(const uint32_t* depths, int m, int limit, int* count) {
  for (int i = 0; i < m; ++i) ++count[std::min<int>(int(depths[i]), limit)];
  uint32_t kraft = 0;
  for (int l = 1; l <= limit; ++l) kraft += uint32_t(count[l]) << (limit - l);
  while (kraft > (1u << limit)) {
    --count[limit];
    for (int l = limit - 1; l > 0; --l) {
      if (count[l]) {
        --count[l];
        count[l + 1] += 2;
        break;
      }
    }
    --kraft;
  }
}

// Code lengths of at most `limit` bits for the `n` frequencies, zero for unused symbols; a
// code with a single used symbol gets a second one so the code is complete.
void BuildLengths(const uint32_t* freq, int n, int limit, uint8_t* lengths) {
  std::memset(lengths, 0, size_t(n));
  uint32_t order[kNumLitLen];
  uint32_t weight[kNumLitLen];
  const int used = SortByFrequency(freq, n, order, weight);
  if (used < 2) {
    const uint32_t only = used ? order[0] : 0;
    lengths[only] = 1;
    lengths[only == 0 ? 1 : 0] = 1;
    return;
  }
  BuildTree(weight, used);
  TreeDepths(weight, used);
  int count[33] = {};
  LimitLengths(weight, used, limit, count);
  // Longest lengths go to the least frequent symbols.
  int i = 0;
  for (int l = limit; l > 0; --l) {
    for (int k = 0; k < count[l]; ++k) lengths[order[i++]] = uint8_t(l);
  }
}

// Canonical codes for the lengths, bit-reversed for the LSB-first writer.
void BuildCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  int count[16] = {};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  // Unused symbols must not shift the first code of any length.
  count[0] = 0;
  int next[16] = {};
  int code = 0;
  for (int l = 1; l < 16; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  for (int s = 0; s < n; ++s) {
    const int l = lengths[s];
    if (!l) {
      codes[s] = 0;
      continue;
    }
    unsigned c = unsigned(next[l]++), r = 0;
    for (int b = 0; b < l; ++b, c >>= 1) r = (r << 1) | (c & 1);
    codes[s] = uint16_t(r);
  }
}

struct Counts {
  uint32_t lit[kNumLitLen];
  uint32_t dist[kNumDist];
  // Extra bits cost the same under any code, so they are summed once here.
  uint64_t extra_bits = 0;
};

// The builder's counts with the end of block, and the extra bits they carry.
void Count(const BlockCounts& b, Counts& c) {
  std::copy_n(b.lit, kNumLitLen, c.lit);
  std::copy_n(b.dist, kNumDist, c.dist);
  c.lit[kEndOfBlock] = 1;
  for (size_t i = 0; i < std::size(kLenExtra); ++i) {
    c.extra_bits += uint64_t(c.lit[257 + i]) * kLenExtra[i];
  }
  for (int i = 0; i < kNumDist; ++i) c.extra_bits += uint64_t(c.dist[i]) * kDistExtra[i];
}

// A dynamic block's codes and header.
struct Dynamic {
  uint8_t lit_len[kNumLitLen], dist_len[kNumDist], clen_len[kNumCodeLen];
  uint16_t lit_code[kNumLitLen], dist_code[kNumDist], clen_code[kNumCodeLen];
  int nlit = 257, ndist = 1, nclen = 4;
  // Code-length symbols with their extra bits.
  uint8_t tokens[kNumLitLen + kNumDist], token_extra[kNumLitLen + kNumDist];
  int ntokens = 0;
  uint64_t header_bits = 0;
};

void PlanDynamic(const Counts& c, Dynamic& d) {
  BuildLengths(c.lit, kNumLitLen, 15, d.lit_len);
  BuildLengths(c.dist, kNumDist, 15, d.dist_len);
  d.nlit = kNumLitLen;
  while (d.nlit > 257 && d.lit_len[d.nlit - 1] == 0) --d.nlit;
  d.ndist = kNumDist;
  while (d.ndist > 1 && d.dist_len[d.ndist - 1] == 0) --d.ndist;
  uint8_t all[kNumLitLen + kNumDist];
  // Both sets of lengths are coded as one sequence, so a run may cross from the literal lengths
  // into the distance lengths.
  std::memcpy(all, d.lit_len, size_t(d.nlit));
  std::memcpy(all + d.nlit, d.dist_len, size_t(d.ndist));
  const int n = d.nlit + d.ndist;
  uint32_t clen_freq[kNumCodeLen] = {};
  d.ntokens = 0;
  auto emit = [&](int sym, int extra) {
    d.tokens[d.ntokens] = uint8_t(sym);
    d.token_extra[d.ntokens++] = uint8_t(extra);
    ++clen_freq[sym];
  };
  for (int i = 0; i < n;) {
    const uint8_t v = all[i];
    int run = 1;
    while (i + run < n && all[i + run] == v) ++run;
    i += run;
    // Runs of zeros need no leading length, while symbol 16 repeats the previous one, so other
    // values are sent once first. Nine 8s become 8, then 16 for six more, then 8, 8, as the last
    // two are too few for a repeat.
    if (v == 0) {
      while (run >= 3) {
        const int r = std::min(run, 138);
        if (r >= 11) {
          emit(18, r - 11);
        } else {
          emit(17, r - 3);
        }
        run -= r;
      }
    } else {
      emit(v, 0);
      --run;
      while (run >= 3) {
        const int r = std::min(run, 6);
        emit(16, r - 3);
        run -= r;
      }
    }
    while (run-- > 0) emit(v, 0);
  }
  // These lengths are sent in three bits each, hence the limit of 7.
  BuildLengths(clen_freq, kNumCodeLen, 7, d.clen_len);
  d.nclen = kNumCodeLen;
  while (d.nclen > 4 && d.clen_len[kCodeLenOrder[d.nclen - 1]] == 0) --d.nclen;
  BuildCodes(d.lit_len, kNumLitLen, d.lit_code);
  BuildCodes(d.dist_len, kNumDist, d.dist_code);
  BuildCodes(d.clen_len, kNumCodeLen, d.clen_code);
  // The three bits of block type and final flag are left out; callers add them.
  uint64_t bits = 5 + 5 + 4 + 3 * uint64_t(d.nclen);
  for (int s = 0; s < kNumCodeLen; ++s) bits += uint64_t(clen_freq[s]) * d.clen_len[s];
  bits += 2 * uint64_t(clen_freq[16]) + 3 * uint64_t(clen_freq[17]) + 7 * uint64_t(clen_freq[18]);
  d.header_bits = bits;
}

uint64_t CodeBits(const Counts& c, const uint8_t* lit_len, const uint8_t* dist_len) {
  uint64_t bits = c.extra_bits;
  for (int s = 0; s < kNumLitLen; ++s) bits += uint64_t(c.lit[s]) * lit_len[s];
  for (int s = 0; s < kNumDist; ++s) bits += uint64_t(c.dist[s]) * dist_len[s];
  return bits;
}

// All 288 and 32 symbols are needed although blocks use fewer: leaving out 286 and 287 would shift
// the start of the nine-bit codes.
struct Fixed {
  uint8_t lit_len[288], dist_len[32];
  uint16_t lit_code[288], dist_code[32];
  Fixed() {
    for (int s = 0; s < 288; ++s) lit_len[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (int s = 0; s < 32; ++s) dist_len[s] = 5;
    BuildCodes(lit_len, 288, lit_code);
    BuildCodes(dist_len, 32, dist_code);
  }
};
const Fixed& FixedCodes() {
  static const Fixed fixed;
  return fixed;
}

uint64_t StoredBits(size_t raw_size) {
  // Each piece: 3 header bits padded to the byte (counted as a whole byte, the worst case),
  // LEN and NLEN, the bytes.
  const uint64_t pieces = raw_size == 0 ? 1 : (raw_size + kMaxStored - 1) / kMaxStored;
  // Empty input still counts as one piece, matching the writer's loop.
  return 8 * (pieces * 5 + raw_size);
}

// A match length's code with its extra bits, and their count, under one block's codes.
struct LengthCodes {
  uint32_t bits[kMaxMatch + 1];
  uint8_t count[kMaxMatch + 1];
  LengthCodes(const uint8_t* lit_len, const uint16_t* lit_code) {
    for (unsigned l = kMinMatch; l <= kMaxMatch; ++l) {
      const int lc = kCodeTables.len_code[l], s = 257 + lc;
      bits[l] = lit_code[s] | uint32_t(l - kLenBase[lc]) << lit_len[s];
      count[l] = uint8_t(lit_len[s] + kLenExtra[lc]);
    }
  }
};

void PutSymbols(BitWriter& bits, std::span<const Symbol> symbols, const uint8_t* lit_len,
                const uint16_t* lit_code, const uint8_t* dist_len, const uint16_t* dist_code) {
  const LengthCodes lengths(lit_len, lit_code);
  // A match is at most 48 bits with its extra bits: one spill after each symbol.
  BitWriter::Fast f = bits.Begin();
  for (const Symbol& s : symbols) {
    if (s.dist == 0) {
      f.Add(lit_code[s.len_or_literal], lit_len[s.len_or_literal]);
    } else {
      const unsigned len = s.len_or_literal, dist = s.dist;
      const int dc = DistCode(dist);
      f.Add(lengths.bits[len], lengths.count[len]);
      f.Add(dist_code[dc] | uint64_t(dist - kDistBase[dc]) << dist_len[dc],
            dist_len[dc] + kDistExtra[dc]);
    }
    f.Spill();
  }
  bits.End(f);
  bits.Put(lit_code[kEndOfBlock], lit_len[kEndOfBlock]);
}

}  // namespace

// Copies past the accumulator, so the writer must be byte-aligned first or pending bits would land
// after these bytes.
void BitWriter::PutBytes(const uint8_t* p, size_t n) {
  std::memcpy(out_ + at_, p, n);
  at_ += n;
}

SymbolCosts::SymbolCosts() {
  // Before any block: filtered bytes cluster around 0 (and 256), so small values are priced
  // cheap and far ones dear, as the first blocks of photographs measure.
  uint8_t lit_len[kNumLitLen], dist_len[kNumDist];
  for (int v = 0; v < 256; ++v) {
    const int d = std::min(v, 256 - v);
    // Value 0 is priced at 3 bits, 1 and 255 at 4, 16 at 10, and from 64 to 192 at 13. These are
    // estimates and need not form a valid code.
    lit_len[v] = uint8_t(std::min(13, 3 + int(std::bit_width(unsigned(d))) * 3 / 2));
  }
  lit_len[256] = 13;
  for (int s = 257; s < kNumLitLen; ++s) lit_len[s] = 7;
  for (int c = 0; c < kNumDist; ++c) dist_len[c] = 5;
  Set(lit_len, dist_len);
}

void SymbolCosts::Set(const uint8_t* lit_len, const uint8_t* dist_len) {
  // An unused symbol would need a code about as long as the rarest used one.
  auto price = [](uint8_t bits) { return uint8_t(bits ? bits : 15); };
  for (int s = 0; s < 256; ++s) literal[s] = price(lit_len[s]);
  min_literal = *std::min_element(literal, literal + 256);
  length[0] = length[1] = length[2] = 0;
  for (unsigned l = kMinMatch; l <= kMaxMatch; ++l) {
    const int lc = kCodeTables.len_code[l];
    length[l] = uint8_t(price(lit_len[257 + lc]) + kLenExtra[lc]);
  }
  for (int i = 0; i < 256; ++i) {
    const int near = kCodeTables.dist_low[i], far = kCodeTables.dist_high[i];
    dist_near[i] = uint8_t(price(dist_len[near]) + kDistExtra[near]);
    dist_far[i] = uint8_t(price(dist_len[far]) + kDistExtra[far]);
  }
}

namespace {

// A block's symbol counts, its dynamic codes and the bits of each coded form.
struct Plan {
  Counts c;
  Dynamic d;
  uint64_t dynamic_bits = 0, fixed_bits = 0;
  explicit Plan(const BlockCounts& counts) {
    Count(counts, c);
    PlanDynamic(c, d);
    const Fixed& f = FixedCodes();
    dynamic_bits = d.header_bits + CodeBits(c, d.lit_len, d.dist_len);
    fixed_bits = CodeBits(c, f.lit_len, f.dist_len);
  }
  bool Stored(size_t raw_size) const {
    return StoredBits(raw_size) <= 3 + std::min(dynamic_bits, fixed_bits);
  }
};

}  // namespace

bool StoredIsCheapest(const BlockBuilder& block, size_t raw_size) {
  return Plan(block.Counts()).Stored(raw_size);
}

void WriteBlock(BitWriter& bits, const BlockBuilder& block, std::span<const uint8_t> raw,
                bool final, SymbolCosts* costs) {
  const std::span<const Symbol> symbols = block.Symbols();
  const Plan plan(block.Counts());
  const Dynamic& d = plan.d;
  const Fixed& f = FixedCodes();
  if (plan.Stored(raw.size())) {
    size_t at = 0;
    do {
      const size_t piece = std::min(kMaxStored, raw.size() - at);
      const bool last = at + piece == raw.size();
      bits.Put(final && last ? 1 : 0, 3);
      bits.AlignToByte();
      const uint8_t header[4] = {uint8_t(piece), uint8_t(piece >> 8), uint8_t(~piece),
                                 uint8_t(~piece >> 8)};
      bits.PutBytes(header, 4);
      bits.PutBytes(raw.data() + at, piece);
      at += piece;
    } while (at < raw.size());
    return;
  }
  if (plan.fixed_bits <= plan.dynamic_bits) {
    if (costs) costs->Set(f.lit_len, f.dist_len);
    bits.Put(final ? 3 : 2, 3);
    PutSymbols(bits, symbols, f.lit_len, f.lit_code, f.dist_len, f.dist_code);
    return;
  }
  if (costs) costs->Set(d.lit_len, d.dist_len);
  bits.Put(final ? 5 : 4, 3);
  bits.Put(uint64_t(d.nlit - 257) | uint64_t(d.ndist - 1) << 5 | uint64_t(d.nclen - 4) << 10, 14);
  for (int i = 0; i < d.nclen; ++i) bits.Put(d.clen_len[kCodeLenOrder[i]], 3);
  static constexpr uint8_t kTokenExtra[3] = {2, 3, 7};
  for (int i = 0; i < d.ntokens; ++i) {
    const int t = d.tokens[i];
    bits.Put(d.clen_code[t], d.clen_len[t]);
    if (t >= 16) bits.Put(d.token_extra[i], kTokenExtra[t - 16]);
  }
  PutSymbols(bits, symbols, d.lit_len, d.lit_code, d.dist_len, d.dist_code);
}

}  // namespace tp::deflate
