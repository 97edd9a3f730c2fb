#pragma once

#include <memory>

#include "common/error.h"
#include "imagemodel/image.h"
#include "input/lookahead.h"

namespace tp {

// Reads the first frame of a GIF stream, signature included, into a Paletted image with the
// frame's own bounds. Nothing after that frame's image data is read.
Result<std::unique_ptr<Image>> ReadGif(LookaheadStream& in);

}  // namespace tp
