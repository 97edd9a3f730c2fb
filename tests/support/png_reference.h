#pragma once

#include <cstdint>

// PNG facts from their definitions, shared by the tests that read or check PNG data without the
// product's code.
namespace tp::testing {

// The value row filter `type` predicts for a byte from its left (a), above (b) and upper-left
// (c) neighbours, or -1 for a type outside 0-4.
int ReferencePredictor(int type, int a, int b, int c);

// A big-endian 32-bit value.
uint32_t ReadBE32(const uint8_t* p);

}  // namespace tp::testing
