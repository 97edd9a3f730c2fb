#pragma once

#include <memory>
#include <span>

#include "common/error.h"
#include "imagemodel/image.h"
#include "input/lookahead.h"

namespace tp {

// Reads a whole PNG stream, signature included, into an image.
Result<std::unique_ptr<Image>> ReadPng(LookaheadStream& in);

// The DEFLATE decoders the image data can be inflated with. Both give the same pixels and the
// same error texts; the reader's own is the default and the faster, zlib's the reference.
enum class PngInflater { kOwn, kZlib };

// Every inflater, the default first.
std::span<const PngInflater> PngInflaters();
const char* PngInflaterName(PngInflater kind);

struct PngReadOptions {
  PngInflater inflater = PngInflaters().front();
};

// ReadPng with an explicit choice of inflater; ReadPng uses the default.
Result<std::unique_ptr<Image>> ReadPngWith(LookaheadStream& in, const PngReadOptions& options);

}  // namespace tp
