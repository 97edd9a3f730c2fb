#include "input/png/inflate_huffman.h"

#include <array>

#include "common/png_format.h"

namespace tp::png::flate {
namespace {

constexpr uint32_t Entry(uint32_t value, uint32_t flags, uint32_t code_bits, uint32_t extra) {
  return value << 16 | flags | code_bits << 8 | (code_bits + extra);
}

// The entry of `symbol`, whose code is `bits` long at its level.
uint32_t SymbolEntry(Alphabet alphabet, unsigned symbol, uint32_t bits) {
  switch (alphabet) {
    case Alphabet::kLitLen:
      if (symbol < 256) return Entry(symbol, kLiteral, bits, 0);
      if (symbol == 256) return Entry(0, kEndOfBlock, bits, 0);
      if (symbol < 286) return Entry(kLenBase[symbol - 257], 0, bits, kLenExtra[symbol - 257]);
      return Entry(0, kBad, bits, 0);
    case Alphabet::kDist:
      if (symbol < 30) return Entry(kDistBase[symbol], 0, bits, kDistExtra[symbol]);
      return Entry(0, kBad, bits, 0);
    case Alphabet::kCodeLen:
      break;
  }
  return Entry(symbol, 0, bits, 0);
}

// Each alphabet's main table bits, and the room for its sub-tables of any complete code: at
// most one per two symbols, each at most 2^(15 - main bits) entries.
struct Shape {
  unsigned root;
  size_t capacity;
};

Shape ShapeOf(Alphabet alphabet) {
  switch (alphabet) {
    case Alphabet::kLitLen:
      return {kLitLenBits, kLitLenEntries};
    case Alphabet::kDist:
      return {kDistBits, kDistEntries};
    case Alphabet::kCodeLen:
      break;
  }
  return {kCodeLenBits, kCodeLenEntries};
}

unsigned RootBits(Alphabet alphabet) { return ShapeOf(alphabet).root; }

uint32_t Reversed(uint32_t code, unsigned len) {
  uint32_t r = 0;
  for (unsigned i = 0; i < len; ++i, code >>= 1) r = r << 1 | (code & 1);
  return r;
}

// Symbols in the order of their canonical codes (by length, then symbol), and the first code
// of each length.
struct Canonical {
  std::array<uint16_t, kLitLenSymbols> symbols;
  unsigned used = 0;
  std::array<uint32_t, 16> first{};
};

// False for an over-subscribed set and for an incomplete one other than a single one-bit code
// outside the code-length code; *max is the longest length (0: no codes at all).
bool CheckCounts(Alphabet alphabet, const std::array<uint16_t, 16>& count, unsigned* max) {
  int left = 1;
  *max = 0;
  for (unsigned len = 1; len < 16; ++len) {
    left = 2 * left - count[len];
    if (left < 0) return false;
    if (count[len]) *max = len;
  }
  return left == 0 || *max == 0 || (*max == 1 && alphabet != Alphabet::kCodeLen);
}

void Order(const uint8_t* lengths, unsigned n, const std::array<uint16_t, 16>& count,
           Canonical* c) {
  std::array<uint16_t, 16> at{};
  for (unsigned len = 1, pos = 0; len < 16; ++len) {
    at[len] = uint16_t(pos);
    pos += count[len];
  }
  for (unsigned len = 1, code = 0; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    c->first[len] = code;
  }
  for (unsigned s = 0; s < n; ++s) {
    if (lengths[s]) c->symbols[at[lengths[s]]++] = uint16_t(s);
  }
  c->used = at[15];
}

// Puts a code longer than the main table into its prefix's sub-table, opening the sub-table
// (as long as the group's longest code needs) when it is the group's first code.
bool PlaceLong(Alphabet alphabet, unsigned symbol, unsigned len, uint32_t rev,
               const std::array<uint8_t, 1u << kLitLenBits>& longest, uint32_t* table,
               size_t* used) {
  const unsigned root = RootBits(alphabet);
  const uint32_t prefix = rev & ((1u << root) - 1);
  if (!(table[prefix] & kSubTable)) {
    const unsigned sub = longest[prefix] - root;
    if (*used + (size_t{1} << sub) > ShapeOf(alphabet).capacity) return false;
    table[prefix] = uint32_t(*used) << 16 | kSubTable | sub << 8 | root;
    *used += size_t{1} << sub;
  }
  const uint32_t start = Value(table[prefix]);
  const unsigned sub = SubBits(table[prefix]);
  const uint32_t e = SymbolEntry(alphabet, symbol, len - root);
  for (uint32_t i = rev >> root; i < (1u << sub); i += 1u << (len - root)) table[start + i] = e;
  return true;
}

}  // namespace

bool BuildTable(Alphabet alphabet, const uint8_t* lengths, unsigned n, uint32_t* table) {
  std::array<uint16_t, 16> count{};
  for (unsigned s = 0; s < n; ++s) count[lengths[s]]++;
  count[0] = 0;
  unsigned max;
  if (!CheckCounts(alphabet, count, &max)) return false;
  const unsigned root = RootBits(alphabet);
  // Slots no code reaches: one-bit codes that are not there, or every code of an empty set.
  const uint32_t empty = alphabet == Alphabet::kCodeLen ? Entry(0, 0, 1, 0) : Entry(0, kBad, 1, 0);
  for (uint32_t i = 0; i < (1u << root); ++i) table[i] = empty;
  if (max == 0) return true;
  Canonical c;
  Order(lengths, n, count, &c);
  std::array<uint8_t, 1u << kLitLenBits> longest{};
  std::array<uint32_t, 16> next = c.first;
  for (unsigned i = 0; i < c.used; ++i) {
    const unsigned len = lengths[c.symbols[i]];
    const uint32_t rev = Reversed(next[len]++, len);
    if (len > root) longest[rev & ((1u << root) - 1)] = uint8_t(len);
  }
  next = c.first;
  size_t used = size_t{1} << root;
  for (unsigned i = 0; i < c.used; ++i) {
    const unsigned s = c.symbols[i], len = lengths[s];
    const uint32_t rev = Reversed(next[len]++, len);
    if (len > root) {
      if (!PlaceLong(alphabet, s, len, rev, longest, table, &used)) return false;
      continue;
    }
    const uint32_t e = SymbolEntry(alphabet, s, len);
    for (uint32_t at = rev; at < (1u << root); at += 1u << len) table[at] = e;
  }
  return true;
}

void BuildPairs(const uint32_t* litlen, uint32_t* pairs) {
  for (uint32_t i = 0; i < (1u << kPairBits); ++i) {
    const uint32_t e = litlen[i & ((1u << kLitLenBits) - 1)];
    if (!(e & kLiteral)) {
      pairs[i] = e;
      continue;
    }
    const unsigned first = AllBits(e);
    // The rest of the index, its top bits zero: right only for a code that fits below them.
    const uint32_t next = litlen[i >> first];
    if ((next & kLiteral) && AllBits(next) <= kPairBits - first) {
      pairs[i] = (Value(e) | Value(next) << 8) << 16 | kLiteral | 2u << 8 | (first + AllBits(next));
    } else {
      pairs[i] = Value(e) << 16 | kLiteral | 1u << 8 | first;
    }
  }
}

const uint32_t* FixedPairTable() {
  static const auto table = [] {
    std::array<uint32_t, size_t{1} << kPairBits> t{};
    BuildPairs(FixedLitLenTable(), t.data());
    return t;
  }();
  return table.data();
}

const uint32_t* FixedLitLenTable() {
  static const auto table = [] {
    std::array<uint8_t, kLitLenSymbols> lengths;
    for (unsigned s = 0; s < kLitLenSymbols; ++s) {
      lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    }
    std::array<uint32_t, kLitLenEntries> t{};
    BuildTable(Alphabet::kLitLen, lengths.data(), kLitLenSymbols, t.data());
    return t;
  }();
  return table.data();
}

const uint32_t* FixedDistTable() {
  static const auto table = [] {
    std::array<uint8_t, kDistSymbols> lengths;
    lengths.fill(5);
    std::array<uint32_t, kDistEntries> t{};
    BuildTable(Alphabet::kDist, lengths.data(), kDistSymbols, t.data());
    return t;
  }();
  return table.data();
}

}  // namespace tp::png::flate
