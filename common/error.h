#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tp {

// An error is a value: a short text, plus a flag for the one condition callers must tell
// apart from every other failure (the input ending before the data it promised).
struct Error {
  enum class Kind { kGeneric, kUnexpectedEof };

  Kind kind = Kind::kGeneric;
  std::string text;

  static Error UnexpectedEof() { return Error{Kind::kUnexpectedEof, "unexpected EOF"}; }
  static Error Text(std::string t) { return Error{Kind::kGeneric, std::move(t)}; }
  bool IsUnexpectedEof() const { return kind == Kind::kUnexpectedEof; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error::Text(std::move(text)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> FailEof() { return std::unexpected(Error::UnexpectedEof()); }

}  // namespace tp
