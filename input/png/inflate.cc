/*
 * Lists the selectable PNG inflaters, names them and creates the decoder for a chosen one.
 */
#include "input/png/inflate.h"

namespace tp {

std::span<const PngInflater> PngInflaters() {
  // Static storage keeps the returned span valid after the call.
  static constexpr PngInflater kAll[] = {PngInflater::kOwn, PngInflater::kZlib};
  return kAll;
}

const char* PngInflaterName(PngInflater kind) { return kind == PngInflater::kOwn ? "own" : "zlib"; }

namespace png {

std::unique_ptr<Inflater> NewInflater(PngInflater kind) {
  return kind == PngInflater::kZlib ? NewZlibInflater() : NewOwnInflater();
}

}  // namespace png
}  // namespace tp
