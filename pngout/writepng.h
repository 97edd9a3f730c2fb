#pragma once

#include "common/error.h"
#include "common/io.h"
#include "imagemodel/image.h"

namespace tp {

// Writes `im` to `out` as a whole PNG file: truecolour with alpha at 8 bits, every pixel the
// StraightRGBA8 conversion of its colour. Returns the first failure; nothing is written after it.
Status WritePng(ByteSink& out, const Image& im);

}  // namespace tp
