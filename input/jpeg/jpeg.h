#pragma once

#include <memory>

#include "common/error.h"
#include "imagemodel/image.h"
#include "input/lookahead.h"

namespace tp {

// Reads a baseline, extended sequential or progressive Huffman-coded JPEG stream, from its
// start-of-image marker up to and including the end-of-image marker, into a Gray8, YCbCr8,
// PremulRGBA8 (RGB) or CMYK8 image.
Result<std::unique_ptr<Image>> ReadJpeg(LookaheadStream& in);

}  // namespace tp
