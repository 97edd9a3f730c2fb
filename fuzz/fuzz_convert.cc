// The whole conversion in memory: recognition, the matching reader, the RGBA view and the PNG
// writer. Whatever the bytes, the result is a complete PNG or an error of a reader's kind,
// never a crash, and never more memory or CPU than the file's data accounts for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/io.h"
#include "fuzz/budget.h"
#include "fuzz/refusal.h"
#include "fuzz/walk.h"
#include "input/decode.h"
#include "pngout/writepng.h"
#include "tintpress/rgba.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tp::fuzz::Budget budget(data, size);
  tp::MemorySource src({data, size});
  auto decoded = tp::DecodeImage(src);
  if (!decoded) {
    tp::fuzz::CheckRefusal(decoded.error());
    budget.Check(0);
    return 0;
  }
  const tp::Image& picture = *decoded->image;
  if (!tp::fuzz::SmallEnough(picture)) {
    budget.Check(tp::fuzz::Pixels(picture));
    return 0;
  }
  tp::RGBA view(picture);
  tp::MemorySink sink;
  auto written = tp::WritePng(sink, view);
  // The writer refuses nothing that a reader can produce, and always starts with the signature.
  if (!written || sink.bytes.size() < 8 || std::memcmp(sink.bytes.data(), "\x89PNG", 4) != 0) {
    std::abort();
  }
  // The filtered picture, its compressed copy and the PNG in memory: up to 16 bytes a pixel.
  budget.Check(tp::fuzz::Pixels(picture), 24);
  return 0;
}
