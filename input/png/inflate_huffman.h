#pragma once

#include <cstddef>
#include <cstdint>

namespace tp::png::flate {

// A decoding table entry, one 32-bit word that says everything a symbol needs:
//   bits 0-7    the bits to drop in all: the code at this level and the symbol's extra bits
//               (a sub-table pointer: the main table's bits)
//   bits 8-11   the code's length at this level (a sub-table pointer: the sub-table's bits)
//   bits 12-15  one flag saying which kind of symbol it is (none: a length or a distance)
//   bits 16-31  the literal, the length or distance base, or the sub-table's first index
// The low byte alone is what a shift of the bit buffer needs.
inline constexpr uint32_t kBad = 1u << 12;  // no such symbol: the stream is corrupt here
inline constexpr uint32_t kLiteral = 1u << 13;
inline constexpr uint32_t kEndOfBlock = 1u << 14;
inline constexpr uint32_t kSubTable = 1u << 15;

inline constexpr uint8_t AllBits(uint32_t e) { return uint8_t(e); }
inline constexpr uint32_t CodeBits(uint32_t e) { return (e >> 8) & 15; }
inline constexpr uint32_t SubBits(uint32_t e) { return (e >> 8) & 15; }
inline constexpr uint32_t Value(uint32_t e) { return e >> 16; }

// Main table bits: the literal/length codes most used fit in 11 bits, distances in 8 and the
// code-length code's 7 always.
inline constexpr unsigned kLitLenBits = 11;
inline constexpr unsigned kDistBits = 8;
inline constexpr unsigned kCodeLenBits = 7;
// The fast loop's pair table reads one bit more than the literal/length main table, so that
// two literals of six bits make a pair.
inline constexpr unsigned kPairBits = kLitLenBits + 1;

// Room for a table of any complete code with those main tables: the main table, and at most
// one sub-table per two symbols of 2^(15 - main bits) entries each. And the symbols each
// alphabet has.
inline constexpr size_t kLitLenEntries = (size_t{1} << kLitLenBits) + 144 * 16;
inline constexpr size_t kDistEntries = (size_t{1} << kDistBits) + 16 * 128;
inline constexpr size_t kCodeLenEntries = size_t{1} << kCodeLenBits;
inline constexpr unsigned kLitLenSymbols = 288;
inline constexpr unsigned kDistSymbols = 32;
inline constexpr unsigned kCodeLenSymbols = 19;

enum class Alphabet { kLitLen, kDist, kCodeLen };

// Fills `table` for the code of `n` symbols with these lengths (0: unused). False where the
// lengths are over-subscribed, or leave codes unused, which only a literal/length or distance
// code of a single one-bit code may (the unused code is then kBad); a distance code with no
// codes at all gives a table of kBad entries, a code-length code with none one whose every
// code is a length 0 a bit long.
bool BuildTable(Alphabet alphabet, const uint8_t* lengths, unsigned n, uint32_t* table);

// The fast loop's main literal/length table, of kPairBits: `litlen`'s main table, where two
// literals whose codes fit in kPairBits together are one entry. A literal entry's bits 8-11 say how
// many literals it holds (1 or 2), its value holds them, the first in the low byte; sub-table
// pointers still index `litlen`.
void BuildPairs(const uint32_t* litlen, uint32_t* pairs);

// The fixed block type's tables, built once.
const uint32_t* FixedLitLenTable();
const uint32_t* FixedPairTable();
const uint32_t* FixedDistTable();

}  // namespace tp::png::flate
