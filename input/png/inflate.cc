/*
 * Maps an inflater kind to its name and to a new decoder, and lists the kinds this build has, with
 * ISA-L first, and so the default, when it is compiled in.
 */
#include "input/png/inflate.h"

namespace tp {

std::span<const PngInflater> PngInflaters() {
#if TP_HAVE_ISAL
  static constexpr PngInflater kBuilt[] = {PngInflater::kIsal, PngInflater::kZlib};
#else
  static constexpr PngInflater kBuilt[] = {PngInflater::kZlib};
#endif
  return kBuilt;
}

const char* PngInflaterName(PngInflater kind) {
  return kind == PngInflater::kIsal ? "isal" : "zlib";
}

namespace png {

std::unique_ptr<Inflater> NewInflater(PngInflater kind) {
#if TP_HAVE_ISAL
  if (kind == PngInflater::kIsal) return NewIsalInflater();
#else
  (void)kind;
#endif
  return NewZlibInflater();
}

}  // namespace png
}  // namespace tp
