// Any bytes through the batch program's header reading, the only input bytes its own process
// reads: the probe and the memory plan built on it. Never a crash or leak; a refusal has a
// reader's kind; and wherever the readers decode the same bytes, the probe agrees on the
// format and size and plans at least the memory the decoded picture holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "batch/peak.h"
#include "common/io.h"
#include "common/memory.h"
#include "fuzz/budget.h"
#include "fuzz/refusal.h"
#include "fuzz/walk.h"
#include "input/decode.h"
#include "input/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tp::fuzz::Budget budget(data, size);
  tp::MemorySource src({data, size});
  auto header = tp::ProbeImage(src);
  if (!header) tp::fuzz::CheckRefusal(header.error());
  const uint64_t peak = tp::batch::ExpectedPeak(header ? std::optional(*header) : std::nullopt);
  if (peak < tp::kFixedMemory) std::abort();

  tp::MemorySource again({data, size});
  auto decoded = tp::DecodeImage(again);
  if (decoded) {
    if (!header || header->format != decoded->format) std::abort();
    const tp::Rectangle r = decoded->image->Bounds();
    if (r.Max.X - r.Min.X != header->width || r.Max.Y - r.Min.Y != header->height) std::abort();
    if (peak < tp::BuffersInUse() + tp::kFixedMemory) {
      std::fprintf(stderr, "planned %llu bytes, the picture holds %llu beside the fixed part\n",
                   static_cast<unsigned long long>(peak),
                   static_cast<unsigned long long>(tp::BuffersInUse()));
      std::abort();
    }
  }
  budget.Check(decoded ? tp::fuzz::Pixels(*decoded->image) : 0);
  return 0;
}
