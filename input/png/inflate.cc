#include "input/png/inflate.h"

#include "input/png/inflate_choice.h"

namespace tp {

std::span<const PngInflater> PngInflaters() {
  static constexpr PngInflater kZlibOnly[] = {PngInflater::kZlib};
#if TP_HAVE_ISAL
  static constexpr PngInflater kBoth[] = {PngInflater::kIsal, PngInflater::kZlib};
  if (png::IsalLoaded()) return kBoth;
#endif
  return kZlibOnly;
}

void SettlePngInflaters(std::optional<uint64_t> size) {
#if TP_HAVE_ISAL
  if (size && *size < kIsalWorthFrom) png::DeclineIsal();
#else
  (void)size;
#endif
  PngInflaters();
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
