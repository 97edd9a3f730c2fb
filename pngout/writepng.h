#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "common/error.h"
#include "common/io.h"
#include "common/memory.h"
#include "imagemodel/image.h"
#include "pngout/filter_choice.h"

namespace tp {

// Writes `im` to `out` as a whole PNG file: truecolour with alpha at 8 bits, every pixel the
// StraightRGBA8 conversion of its colour. Returns the first failure; nothing is written after it.
Status WritePng(ByteSink& out, const Image& im);

// How the image data is compressed. Pictures whose filtered data (h x (1 + 4w) bytes) lies in
// [whole_min, whole_budget], and which memory allows (PlanCompression), are filtered into one
// buffer and compressed before the output is opened; others stream row by row through the same
// compressor with memory independent of the picture. Both give the same bytes.
struct PngWriteOptions {
  uint64_t whole_budget = std::numeric_limits<uint64_t>::max();
  // Below 1 MiB the pages of the two extra buffers cost more than one call saves.
  uint64_t whole_min = uint64_t{1} << 20;
  // The filter-choice form; nullptr takes the fastest this processor runs.
  ChooseFilterFn choose = nullptr;
  // The memory to plan with; nullopt takes the process's (ProcessMemory).
  std::optional<MemoryBudget> memory = std::nullopt;
};

// The whole-picture path, when memory allows it: the room the filtered copy and the compressed
// stream need at once, beside `in_use` bytes that other buffers hold meanwhile, must be
// available. The compressed stream gets what is left; one that does not fit there makes the
// writer stream the filtered rows instead.
struct CompressionPlan {
  bool whole = false;
  uint64_t compressed_room = 0;
};
CompressionPlan PlanCompression(uint64_t filtered_bytes, uint64_t in_use,
                                const MemoryBudget& budget, const PngWriteOptions& options);

// A PNG file made ready for one image: everything that needs memory is done (buffers, the
// compressor's state and, on the whole-picture path, the compressed picture itself), so what is
// left can fail only by a failed write. WriteTo writes the whole file once.
class PreparedPng {
 public:
  struct State;
  explicit PreparedPng(std::unique_ptr<State> state);
  PreparedPng(PreparedPng&&) noexcept;
  PreparedPng& operator=(PreparedPng&&) noexcept;
  ~PreparedPng();

  Status WriteTo(ByteSink& out);

  // How the image data reaches the file: compressed in one call already; or compressed as
  // WriteTo writes, from the filtered copy (whose compressed stream outgrew its room) or from
  // the picture's rows.
  enum class Path { kWhole, kStreamFiltered, kStreamRows };
  Path Taken() const;

 private:
  std::unique_ptr<State> state_;
};

// Checks the size, then prepares the file for `im`, which must stay alive until WriteTo ends.
Result<PreparedPng> PreparePng(const Image& im, const PngWriteOptions& options = {});
// The same for a picture read only by this writer: its rows go back to the system once filtered
// (Image::ReleaseRowsAbove), so the filtered copy takes their place in memory.
Result<PreparedPng> PreparePngGivingBackRows(Image& im, const PngWriteOptions& options = {});

// PreparePng and WriteTo with explicit compression limits; WritePng uses the defaults above.
Status WritePngWith(ByteSink& out, const Image& im, const PngWriteOptions& options);

}  // namespace tp
