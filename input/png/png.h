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
// same error texts; ISA-L's is several times faster where it is built in.
enum class PngInflater { kZlib, kIsal };

// Every inflater this process can use, the default first. ISA-L's library is loaded by the
// first call (a confined process can no longer open it, and then has zlib's alone).
std::span<const PngInflater> PngInflaters();
const char* PngInflaterName(PngInflater kind);

struct PngReadOptions {
  PngInflater inflater = PngInflaters().front();
};

// ReadPng with an explicit choice of inflater; ReadPng uses the default.
Result<std::unique_ptr<Image>> ReadPngWith(LookaheadStream& in, const PngReadOptions& options);

}  // namespace tp
