#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace tp {

// Fills a printf-style text from a list of texts (a reader's, the writer's, the command's).
std::string TextOf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How one reader says what went wrong: its texts go behind the prefix that tells broken data
// from data that uses what is not read. A picture too large for memory reads under the latter.
class Failure {
 public:
  constexpr Failure(std::string_view invalid_prefix, std::string_view unsupported_prefix)
      : invalid_(invalid_prefix), unsupported_(unsupported_prefix) {}

  // Data that breaks its format's rules; `kind` tells a finer kind apart where callers need it
  // (data that ends early, a signature no reader knows) under the same prefix.
  std::unexpected<Error> Invalid(std::string_view reason,
                                 Error::Kind kind = Error::Kind::kInvalid) const {
    return Fail(kind, Join(invalid_, reason));
  }
  std::unexpected<Error> Unsupported(std::string_view reason) const {
    return Fail(Error::Kind::kUnsupported, Join(unsupported_, reason));
  }
  std::unexpected<Error> TooLarge(std::string_view reason) const {
    return Fail(Error::Kind::kTooLarge, Join(unsupported_, reason));
  }
  // A failure from below (a read, a decoder) under the invalid prefix and, when given, the
  // step that failed and ": ". The cause keeps its kind, so a short file still reads as one.
  std::unexpected<Error> Wrap(Error cause, std::string_view step = {}) const {
    std::string head(invalid_);
    if (!step.empty()) head.append(step).append(": ");
    cause.text.insert(0, head);
    return Fail(std::move(cause));
  }

 private:
  static std::string Join(std::string_view prefix, std::string_view reason) {
    std::string text;
    text.reserve(prefix.size() + reason.size());
    return text.append(prefix).append(reason);
  }

  std::string_view invalid_;
  std::string_view unsupported_;
};

}  // namespace tp
