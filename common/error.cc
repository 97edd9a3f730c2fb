/*
 * Maps each error kind to a fixed name; a value outside the enum gives "?", so callers always get
 * a printable string.
 */
#include "common/error.h"

namespace tp {

const char* KindName(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::kInvalid:
      return "invalid";
    case Error::Kind::kUnsupported:
      return "unsupported";
    case Error::Kind::kTooLarge:
      return "too large";
    case Error::Kind::kEndOfData:
      return "end of data";
    case Error::Kind::kIo:
      return "i/o";
    case Error::Kind::kUnknownFormat:
      return "unknown format";
  }
  return "?";
}

}  // namespace tp
