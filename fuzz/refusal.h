#pragma once

#include <cstdlib>

#include "common/error.h"

namespace tp::fuzz {

// A reader of bytes held in memory refuses them with one of these kinds, never with a file
// error, and always says what is wrong.
inline void CheckRefusal(const Error& e) {
  using Kind = Error::Kind;
  const bool reader_kind = e.kind == Kind::kInvalid || e.kind == Kind::kUnsupported ||
                           e.kind == Kind::kTooLarge || e.kind == Kind::kEndOfData ||
                           e.kind == Kind::kUnknownFormat;
  if (!reader_kind || e.text.empty()) std::abort();
}

}  // namespace tp::fuzz
