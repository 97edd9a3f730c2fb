// Any bytes through the JPEG reader: an image or an error, never a crash, leak or hang.
#include <cstddef>
#include <cstdint>

#include "common/io.h"
#include "fuzz/walk.h"
#include "input/jpeg/jpeg.h"
#include "input/lookahead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tp::MemorySource src({data, size});
  tp::LookaheadStream in(src);
  auto image = tp::ReadJpeg(in);
  if (image) tp::fuzz::WalkRows(**image);
  return 0;
}
