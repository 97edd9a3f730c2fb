#pragma once

// What a conversion will take of memory at most, planned from the picture's header alone, so
// that conversions side by side stay within a memory control group's limit together.

#include <cstdint>
#include <optional>

#include "common/memory.h"
#include "input/probe.h"

namespace tp::batch {

// The most a conversion of a picture with this header commits: the larger of the decoded
// picture and the filtered rows with their compressed stream beside them, plus the command's
// fixed part and a margin for the steps in which memory goes back. Without a header (one
// that could not be read) a conversion fails before it allocates: the fixed part.
uint64_t ExpectedPeak(const std::optional<PictureHeader>& header);

// Plans conversions against one budget: whether one more with `peak` may start now.
class MemoryPlan {
 public:
  explicit MemoryPlan(uint64_t budget) : budget_(budget) {}
  // Starting alone is always allowed: the command itself then refuses what cannot fit.
  bool Fits(uint64_t peak, int running) const {
    return running == 0 || (in_use_ <= budget_ && peak <= budget_ - in_use_);
  }
  void Take(uint64_t peak) { in_use_ += peak; }
  void Give(uint64_t peak) { in_use_ -= peak; }
  uint64_t budget() const { return budget_; }

 private:
  uint64_t budget_;
  uint64_t in_use_ = 0;
};

// The budget the conversions share: the process's hard figure (a control group's headroom,
// address-space limits, the machine's memory) less a sixteenth kept back for the page cache
// and this process; unlimited stays unlimited.
uint64_t SharedBudget(const MemoryBudget& budget);

}  // namespace tp::batch
