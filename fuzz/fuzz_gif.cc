// Any bytes through the GIF reader: an image or an error, never a crash, leak or hang.
#include <cstddef>
#include <cstdint>

#include "common/io.h"
#include "fuzz/walk.h"
#include "input/gif/gif.h"
#include "input/lookahead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tp::MemorySource src({data, size});
  tp::LookaheadStream in(src);
  auto image = tp::ReadGif(in);
  if (image) tp::fuzz::WalkRows(**image);
  return 0;
}
