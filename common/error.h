#pragma once

#include <expected>
#include <string>
#include <utility>

#include "common/common_texts.h"

namespace tp {

// An error is a value: what kind of failure it is, for callers and tests that must tell
// failures apart, and the exact text the user reads.
struct Error {
  enum class Kind {
    kInvalid,        // the data breaks its format's rules
    kUnsupported,    // well-formed, but uses a feature this program does not read
    kTooLarge,       // the picture or the memory it needs is more than can be had
    kEndOfData,      // the input ended before the data it promised ("unexpected EOF")
    kIo,             // the system refused to open, read or write a file
    kUnknownFormat,  // no reader recognises the leading bytes
  };

  Kind kind = Kind::kInvalid;
  std::string text;

  static Error UnexpectedEof() { return Error{Kind::kEndOfData, kUnexpectedEof}; }
  static Error Of(Kind kind, std::string text) { return Error{kind, std::move(text)}; }
  bool IsUnexpectedEof() const { return kind == Kind::kEndOfData; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error::Kind kind, std::string text) {
  return std::unexpected(Error::Of(kind, std::move(text)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> FailEof() { return std::unexpected(Error::UnexpectedEof()); }

const char* KindName(Error::Kind kind);

}  // namespace tp
