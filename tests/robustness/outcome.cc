#include "outcome.h"

#include <algorithm>

#include "common/io.h"
#include "input/decode.h"
#include "pngout/writepng.h"
#include "tintpress/rgba.h"

namespace tp::test {

bool IsReaderText(std::string_view text) {
  static constexpr std::string_view kPrefixes[] = {
      "png: invalid format: ", "png: unsupported feature: ", "gif: ", "invalid JPEG format: ",
      "unsupported JPEG feature: "};
  static constexpr std::string_view kBare[] = {"unexpected EOF", "image: unknown format",
                                               "zlib: invalid header", "zlib: invalid dictionary",
                                               "zlib: invalid checksum"};
  for (auto p : kPrefixes) {
    if (text.starts_with(p) && text.size() > p.size()) return true;
  }
  for (auto b : kBare) {
    if (text == b) return true;
  }
  constexpr std::string_view kFlate = "flate: corrupt input before offset ";
  if (text.starts_with(kFlate)) {
    auto digits = text.substr(kFlate.size());
    return !digits.empty() &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

Outcome ConvertInMemory(std::span<const uint8_t> bytes) {
  Outcome o;
  MemorySource src(bytes);
  auto decoded = DecodeImage(src);
  if (!decoded) {
    o.kind = decoded.error().kind;
    o.error = decoded.error().text;
    return o;
  }
  o.decoded = true;
  o.empty = decoded->image->Bounds().Empty();
  RGBA view(*decoded->image);
  MemorySink sink;
  if (auto s = WritePng(sink, view); !s) {
    o.kind = s.error().kind;
    o.error = s.error().text;
    return o;
  }
  o.written = true;
  return o;
}

std::string CheckOutcome(const Outcome& o) {
  if (o.written) return "";
  if (!o.decoded) {
    // Any refusal of bad data will do; a reader working from memory has no file to fail on.
    if (o.kind != Error::Kind::kIo && !o.error.empty()) return "";
    return "unexpected decoder error (" + std::string(KindName(o.kind)) + "): " + o.error;
  }
  // The writer's size check refuses a picture with no pixels as invalid; nothing else a reader
  // hands it may be refused.
  if (o.empty && o.kind == Error::Kind::kInvalid) return "";
  return "the writer refused a decoded picture (" + std::string(KindName(o.kind)) + "): " + o.error;
}

}  // namespace tp::test
