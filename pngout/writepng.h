#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "common/io.h"
#include "imagemodel/image.h"
#include "pngout/filter_choice.h"

namespace tp {

// Writes `im` to `out` as a whole PNG file: truecolour with alpha at 8 bits, every pixel the
// StraightRGBA8 conversion of its colour. Returns the first failure; nothing is written after it.
Status WritePng(ByteSink& out, const Image& im);

struct PngWriteOptions {
  // The filter-choice form; nullptr takes the fastest this processor runs.
  ChooseFilterFn choose = nullptr;
};

// A PNG file made ready for one image: everything that needs memory is allocated (the row
// buffers and the compressor's state), so what is left can fail only by a failed write.
// WriteTo writes the whole file once, the rows streaming through the filter choice into the
// compressor and out in IDAT chunks; the picture is never copied as a whole.
class PreparedPng {
 public:
  struct State;
  explicit PreparedPng(std::unique_ptr<State> state);
  PreparedPng(PreparedPng&&) noexcept;
  PreparedPng& operator=(PreparedPng&&) noexcept;
  ~PreparedPng();

  Status WriteTo(ByteSink& out);

 private:
  std::unique_ptr<State> state_;
};

// Checks the size, then prepares the file for `im`, which must stay alive until WriteTo ends.
Result<PreparedPng> PreparePng(const Image& im, const PngWriteOptions& options = {});
// The same for a picture read only by this writer: its rows go back to the system once filtered
// (Image::ReleaseRowsAbove), so memory shrinks as the file is written.
Result<PreparedPng> PreparePngGivingBackRows(Image& im, const PngWriteOptions& options = {});

// PreparePng and WriteTo with explicit options; WritePng uses the defaults above.
Status WritePngWith(ByteSink& out, const Image& im, const PngWriteOptions& options);

}  // namespace tp
