#pragma once

#include "common/failure.h"

// The texts the input side gives before any reader has the data. The command prints them as
// they stand: they are part of its contract and are never reworded.
namespace tp {

inline constexpr char kImagePrefix[] = "image: ";
inline constexpr Failure kImageFailure{kImagePrefix, kImagePrefix};

// No reader recognises the leading bytes (Error::Kind::kUnknownFormat).
inline constexpr char kUnknownFormat[] = "unknown format";

}  // namespace tp
