// Any bytes through the PNG reader: an image or an error, never a crash, leak or hang, and
// never more memory or CPU than the file's data accounts for. A failure from memory is always
// one of the kinds that describe the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/io.h"
#include "fuzz/budget.h"
#include "fuzz/walk.h"
#include "input/lookahead.h"
#include "input/png/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tp::fuzz::Budget budget(data, size);
  tp::MemorySource src({data, size});
  tp::LookaheadStream in(src);
  auto image = tp::ReadPng(in);
  if (image) tp::fuzz::WalkRows(**image);
  budget.Check(image ? tp::fuzz::Pixels(**image) : 0);
  if (!image) {
    using Kind = tp::Error::Kind;
    const Kind k = image.error().kind;
    if (k != Kind::kInvalid && k != Kind::kUnsupported && k != Kind::kTooLarge &&
        k != Kind::kEndOfData) {
      std::abort();
    }
  }
  return 0;
}
