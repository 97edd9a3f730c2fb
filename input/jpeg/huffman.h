#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/error.h"
#include "input/jpeg/bitreader.h"

namespace tp::jpeg {

// A Huffman table as a DHT segment defines it, with a lookup of the first kLookupBits bits
// for the common short codes and the canonical per-length bounds for the rest.
struct HuffmanTable {
  static constexpr int kLookupBits = 9;

  bool defined = false;
  // (code length << 8) | symbol for every kLookupBits-bit prefix that starts with a code of at
  // most kLookupBits bits; 0 otherwise.
  std::array<uint16_t, 1 << kLookupBits> lookup{};
  // For AC tables: when a code and its magnitude bits together fit in kLookupBits bits,
  // (value << 16) | (run << 8) | (total length); 0 otherwise.
  std::array<int32_t, 1 << kLookupBits> fast_ac{};
  std::array<int32_t, 17> max_code{};  // by length; -1 when no code has that length
  std::array<int32_t, 17> min_code{};
  std::array<int32_t, 17> first_index{};
  std::array<uint8_t, 256> symbols{};

  // Builds the table from the 16 code-length counts and the symbols in code order.
  void Build(std::span<const uint8_t, 16> counts, std::span<const uint8_t> values);
};

// Why decoding a block stopped, kNone when it did not. Symbols fail with the first three; the
// scans add the rest, and the decoder names the error once the scan has stopped.
enum class Fault : uint8_t { kNone, kNoBits, kBadCode, kUndefined, kExcessiveDc, kTooLarge };

// Bit by bit, for long codes and for the last bits before a marker or the end of input.
Fault DecodeSlow(BitReader& bits, const HuffmanTable& t, int* symbol);

// One symbol. The lookup is trusted only when its code lies within the bits really loaded.
inline Fault Decode(BitReader& bits, const HuffmanTable& t, int* symbol) {
  if (bits.Count() < 16) bits.Refill();
  uint32_t e = t.lookup[bits.Peek(HuffmanTable::kLookupBits)];
  if (e != 0 && static_cast<int>(e >> 8) <= bits.Count()) {
    bits.Drop(static_cast<int>(e >> 8));
    *symbol = static_cast<int>(e & 0xFF);
    return Fault::kNone;
  }
  return DecodeSlow(bits, t, symbol);
}

// The signed value of an s-bit magnitude field (1 <= s <= 16), as T.81's EXTEND defines it.
inline int32_t Extend(uint32_t v, int s) {
  return v < (1u << (s - 1)) ? static_cast<int32_t>(v) - (1 << s) + 1 : static_cast<int32_t>(v);
}

}  // namespace tp::jpeg
