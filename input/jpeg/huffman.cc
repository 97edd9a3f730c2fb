/*
 * Turns code-length counts and symbols into canonical per-length bounds and two prefix lookups,
 * and decodes a symbol bit by bit from the bounds. Build fills lookup before fast_ac, which is
 * derived from it. DecodeSlow reads only the bounds, so codes longer than kLookupBits work too.
 */
#include "input/jpeg/huffman.h"

namespace tp::jpeg {

void HuffmanTable::Build(std::span<const uint8_t, 16> counts, std::span<const uint8_t> values) {
  defined = true;
  lookup.fill(0);
  for (size_t i = 0; i < values.size() && i < symbols.size(); ++i) symbols[i] = values[i];
  int32_t code = 0;
  int32_t index = 0;
  for (int len = 1; len <= 16; ++len) {
    int32_t n = counts[len - 1];
    first_index[len] = index;
    min_code[len] = code;
    // Codes are never negative, so -1 makes DecodeSlow pass over a length without codes.
    max_code[len] = n ? code + n - 1 : -1;
    if (len <= kLookupBits) {
      for (int32_t i = 0; i < n; ++i) {
        int32_t c = code + i;
        // An over-full table gives codes that no longer fit their length; they are left out.
        if (c >= (1 << len)) break;
        int shift = kLookupBits - len;
        uint16_t entry = static_cast<uint16_t>(len << 8 | symbols[index + i]);
        for (int32_t j = 0; j < (1 << shift); ++j) lookup[(c << shift) | j] = entry;
      }
    }
    // With one code of length 2 and five of length 3, 00 is followed by (0 + 1) << 1 = 010, up to
    // 110.
    code = (code + n) << 1;
    index += n;
  }
  for (int i = 0; i < (1 << kLookupBits); ++i) {
    const int len = lookup[i] >> 8, rs = lookup[i] & 0xFF;
    const int run = rs >> 4, size = rs & 0x0F;
    fast_ac[i] = 0;
    if (len == 0 || size == 0 || len + size > kLookupBits) continue;
    const uint32_t bits = (i >> (kLookupBits - len - size)) & ((1u << size) - 1);
    fast_ac[i] = static_cast<int32_t>(static_cast<uint32_t>(Extend(bits, size)) << 16) | run << 8 |
                 (len + size);
  }
}

Fault DecodeSlow(BitReader& bits, const HuffmanTable& t, int* symbol) {
  // An unbuilt table has max_code all zero, which would accept a first 0 bit as a code.
  if (!t.defined) return Fault::kUndefined;
  int32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    if (!bits.Ensure(1)) return Fault::kNoBits;
    code = (code << 1) | static_cast<int32_t>(bits.Peek(1));
    bits.Drop(1);
    if (code <= t.max_code[len]) {
      *symbol = t.symbols[t.first_index[len] + code - t.min_code[len]];
      return Fault::kNone;
    }
  }
  return Fault::kBadCode;
}

}  // namespace tp::jpeg
