/*
 * Picks an image reader by matching the stream's leading bytes against a signature table, then
 * hands it the same stream. Matching only peeks, so the reader still sees the signature.
 */
#include "input/decode.h"

#include <array>

#include "common/png_format.h"
#include "input/gif/gif.h"
#include "input/input_texts.h"
#include "input/jpeg/jpeg.h"
#include "input/png/png.h"

namespace tp {

std::span<const ImageFormat> Formats() {
  // "GIF8?a" also admits GIF80a, which the GIF reader then rejects with its own unknown-format
  // error.
  static const std::array<ImageFormat, 3> table = {{
      {"gif", "GIF8?a", ReadGif},
      {"jpeg", "\xff\xd8", ReadJpeg},
      {"png", png::kSignature, ReadPng},
  }};
  return table;
}

namespace {

bool Matches(std::span<const uint8_t> got, std::string_view signature) {
  if (got.size() < signature.size()) return false;
  for (size_t i = 0; i < signature.size(); ++i) {
    // Without the cast, 0xff would be -1 where char is signed and never equal the byte 255.
    if (signature[i] != '?' && static_cast<uint8_t>(signature[i]) != got[i]) return false;
  }
  return true;
}

Result<Decoded> DecodeFrom(LookaheadStream& in) {
  const ImageFormat* f = FormatAt(in);
  if (!f) return kImageFailure.Invalid(kUnknownFormat, Error::Kind::kUnknownFormat);
  auto image = f->read(in);
  if (!image) return std::unexpected(std::move(image.error()));
  return Decoded{std::move(*image), f->name};
}

}  // namespace

const ImageFormat* FormatAt(LookaheadStream& in) {
  for (const ImageFormat& f : Formats()) {
    if (Matches(in.Peek(f.signature.size()), f.signature)) return &f;
  }
  return nullptr;
}

Result<Decoded> DecodeImage(ByteSource& src) {
  // An existing look-ahead stream is used directly, because a second one around it could buffer
  // bytes its owner still needs.
  if (auto* ahead = dynamic_cast<LookaheadStream*>(&src)) return DecodeFrom(*ahead);
  LookaheadStream in(src);
  return DecodeFrom(in);
}

}  // namespace tp
