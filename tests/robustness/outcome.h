#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bytes.h"

namespace tp::test {

// Whether `text` is something a reader may answer to damaged input: one of the readers'
// prefixed texts, or one of the bare texts of the lower layers.
bool IsReaderText(std::string_view text);

// What the whole conversion makes of some bytes, in memory: decode, then write the RGBA view.
struct Outcome {
  bool decoded = false;
  bool written = false;
  std::string error;  // the decoder's or the writer's text when a step failed
};
Outcome ConvertInMemory(std::span<const uint8_t> bytes);

// Checks one outcome for input that may be damaged; returns a description of what is wrong,
// or an empty string when the outcome is acceptable.
std::string CheckOutcome(const Outcome& o);

}  // namespace tp::test
