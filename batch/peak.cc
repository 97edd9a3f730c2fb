#include "batch/peak.h"

#include <algorithm>

namespace tp::batch {
namespace {

uint64_t RoundUp(uint64_t v, uint64_t step) { return (v + step - 1) / step * step; }

// Bytes of the decoded picture as the readers store it, at most.
uint64_t DecodedBytes(const PictureHeader& h) {
  const uint64_t pixels = uint64_t{h.width} * h.height;
  if (h.format == "gif") return pixels;
  if (h.format == "jpeg") {
    const uint64_t padded =
        RoundUp(h.width, std::max(h.block_w, 8)) * RoundUp(h.height, std::max(h.block_h, 8));
    const uint64_t samples = padded * static_cast<uint64_t>(h.channels);
    // A progressive file keeps every coefficient (16 bits each, a mask bit per coefficient)
    // until its samples replace them.
    return h.progressive ? samples * 3 + samples / 8 : samples;
  }
  // PNG: grey and palette pictures keep their samples, colour ones four channels.
  const uint64_t channels = h.channels >= 3 ? 4 : static_cast<uint64_t>(h.channels);
  const uint64_t bytes = pixels * channels * (h.bits == 16 ? 2 : 1);
  return h.interlaced ? bytes + bytes / 4 : bytes;
}

constexpr uint64_t kMargin = uint64_t{8} << 20;

}  // namespace

uint64_t ExpectedPeak(const std::optional<PictureHeader>& header) {
  if (!header) return kFixedMemory;
  const uint64_t filtered = uint64_t{header->height} * (1 + uint64_t{4} * header->width);
  // The compressed stream of a picture that does not compress can be as large as its rows.
  return std::max(DecodedBytes(*header), 2 * filtered) + kFixedMemory + kMargin;
}

uint64_t SharedBudget(const MemoryBudget& budget) {
  if (budget.hard == MemoryBudget::kUnlimited) return MemoryBudget::kUnlimited;
  return budget.hard - budget.hard / 16;
}

}  // namespace tp::batch
