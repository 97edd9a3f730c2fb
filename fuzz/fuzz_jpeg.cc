// Any bytes through the JPEG reader: an image or an error, never a crash, leak or hang, and
// never more memory or CPU than the file's data accounts for. A refusal names its kind, and its
// text begins as that kind says.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/error.h"
#include "common/io.h"
#include "fuzz/budget.h"
#include "fuzz/walk.h"
#include "input/jpeg/jpeg.h"
#include "input/lookahead.h"

namespace {

bool KindFitsText(const tp::Error& e) {
  using Kind = tp::Error::Kind;
  constexpr std::string_view kTooLarge = "unsupported JPEG feature: image too large";
  switch (e.kind) {
    case Kind::kInvalid:
      return e.text.starts_with("invalid JPEG format: ");
    case Kind::kUnsupported:
      return e.text.starts_with("unsupported JPEG feature: ") && e.text != kTooLarge;
    case Kind::kTooLarge:
      return e.text == kTooLarge;
    case Kind::kEndOfData:
      return e.text == "unexpected EOF";
    default:  // bytes in memory: no file to fail, and every refusal has a kind
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tp::fuzz::Budget budget(data, size);
  tp::MemorySource src({data, size});
  tp::LookaheadStream in(src);
  auto image = tp::ReadJpeg(in);
  if (image) tp::fuzz::WalkRows(**image);
  if (!image && !KindFitsText(image.error())) {
    std::fprintf(stderr, "kind %s beside \"%s\"\n", tp::KindName(image.error().kind),
                 image.error().text.c_str());
    std::abort();
  }
  budget.Check(image ? tp::fuzz::Pixels(**image) : 0);
  return 0;
}
