#pragma once

#include <memory>

#include "common/error.h"
#include "imagemodel/image.h"
#include "input/lookahead.h"

namespace tp {

// Reads a whole PNG stream, signature included, into an image.
Result<std::unique_ptr<Image>> ReadPng(LookaheadStream& in);

}  // namespace tp
