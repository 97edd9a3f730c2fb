#pragma once

#include <cstdint>

#include "common/error.h"
#include "common/io.h"
#include "imagemodel/image.h"
#include "pngout/filter.h"

namespace tp {

// Writes `im` to `out` as a whole PNG file: truecolour with alpha at 8 bits, every pixel the
// StraightRGBA8 conversion of its colour. Returns the first failure; nothing is written after it.
Status WritePng(ByteSink& out, const Image& im);

// How the image data is compressed. Pictures whose filtered data (h x (1 + 4w) bytes) lies in
// [whole_min, whole_budget] are filtered into one buffer and compressed in one call, which is
// several times faster than streaming; others stream row by row through zlib at level 6 with
// memory independent of the picture. Both give a zlib stream of the same uncompressed bytes.
struct PngWriteOptions {
  // 1 GiB of filtered data; the compressed copy is at most about as large again, but its pages
  // are only touched as far as the output actually reaches.
  uint64_t whole_budget = uint64_t{1} << 30;
  // Below 256 KiB the two extra buffers and the compressor set-up gain nothing over streaming.
  uint64_t whole_min = uint64_t{256} << 10;
  // The filter-choice form; nullptr takes the fastest this processor runs.
  ChooseFilterFn choose = nullptr;
};

// The size check WritePng makes before it writes anything: the failure it would return for a
// picture with no columns or rows, or too many to describe. Callers that must not create or
// truncate a file for a picture that cannot be written ask this first.
Status CheckPngSize(const Image& im);

// WritePng with explicit compression limits; WritePng uses the defaults above.
Status WritePngWith(ByteSink& out, const Image& im, const PngWriteOptions& options);

// Whether this build has the whole-picture compressor; without it every picture streams.
bool HaveWholePictureCompressor();

}  // namespace tp
