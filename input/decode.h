#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/io.h"
#include "imagemodel/image.h"
#include "input/lookahead.h"

namespace tp {

// A reader turns a stream positioned at the file's first byte, signature included, into a
// complete image or the first error it meets.
using ImageReader = Result<std::unique_ptr<Image>> (*)(LookaheadStream&);

struct ImageFormat {
  std::string_view name;
  std::string_view signature;  // '?' matches any byte
  ImageReader read;
};

// The format table, in the order the signatures are tried.
std::span<const ImageFormat> Formats();

// The first format whose signature the stream's leading bytes match (peeked, not consumed), or
// null when none does.
const ImageFormat* FormatAt(LookaheadStream& in);

struct Decoded {
  std::unique_ptr<Image> image;
  std::string_view format;
};

// Recognises the format by the leading bytes and returns what its reader returns;
// "image: unknown format" when no signature matches.
Result<Decoded> DecodeImage(ByteSource& src);

}  // namespace tp
