#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bytes.h"
#include "common/error.h"

namespace tp::test {

// Whether `text` is something a reader may answer to damaged input: one of the readers'
// prefixed texts, or one of the bare texts of the lower layers. For the command's printed lines;
// in-process outcomes are judged by their error's kind.
bool IsReaderText(std::string_view text);

// What the whole conversion makes of some bytes, in memory: decode, then write the RGBA view.
struct Outcome {
  bool decoded = false;
  bool empty = false;  // the decoded picture has no pixels
  bool written = false;
  Error::Kind kind = Error::Kind::kInvalid;  // the failed step's kind, when one failed
  std::string error;                         // and its text, for messages
};
Outcome ConvertInMemory(std::span<const uint8_t> bytes);

// Checks one outcome for input that may be damaged; returns a description of what is wrong,
// or an empty string when the outcome is acceptable.
std::string CheckOutcome(const Outcome& o);

}  // namespace tp::test
