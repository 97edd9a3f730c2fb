// Any bytes through the GIF reader: an image or an error of a reader's kind, never a crash,
// leak or hang, and never more memory or CPU than the file's data accounts for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/io.h"
#include "fuzz/budget.h"
#include "fuzz/refusal.h"
#include "fuzz/walk.h"
#include "input/gif/gif.h"
#include "input/lookahead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tp::fuzz::Budget budget(data, size);
  tp::MemorySource src({data, size});
  tp::LookaheadStream in(src);
  auto image = tp::ReadGif(in);
  if (image) {
    tp::fuzz::WalkRows(**image);
  } else {
    tp::fuzz::CheckRefusal(image.error());
    if (!image.error().text.starts_with("gif: ")) std::abort();  // every text has the prefix
  }
  budget.Check(image ? tp::fuzz::Pixels(**image) : 0);
  return 0;
}
