#include "pngout/deflate_matchfinder.h"

namespace tp::deflate {

int PixelMatchFinder::HeadBits(size_t links, int most) {
  // Half as many heads as slots: a slot per stream byte, a pixel start every four bytes. Fewer
  // heads for a short stream mean fewer to fill and fewer pages; the stream's bytes then
  // depend on its expected length, which sets `links`, and on nothing else.
  if (links >= kWindowSize) return most;
  return std::clamp(int(std::bit_width(links)) - 2, kFewestBits, most);
}

size_t PixelMatchFinder::TableBytes(size_t links) {
  auto heads = [links](int most) {
    return Arena::Rounded((size_t{1} << HeadBits(links, most)) * sizeof(int32_t));
  };
  return heads(kTwoBits) + 2 * heads(kLongBits) + heads(kOneBits) +
         4 * Arena::Rounded(links * sizeof(uint16_t));
}

bool PixelMatchFinder::Make(Arena& arena, Chain& c, int bits, int width) {
  // The links start at zero (none); the heads are set to no position.
  c.size = size_t{1} << bits;
  c.shift = width - bits;
  c.head = static_cast<int32_t*>(arena.Take(c.size * sizeof(int32_t)));
  c.prev = static_cast<uint16_t*>(arena.TakeZeroed(links_ * sizeof(uint16_t)));
  if (!c.head || !c.prev) return false;
  std::fill_n(c.head, c.size, kNil);
  return true;
}

bool PixelMatchFinder::Init(Arena& arena, size_t links) {
  links_ = links;
  chain_mask_ = links - 1;
  return Make(arena, two_, HeadBits(links, kTwoBits), 64) &&
         Make(arena, six_, HeadBits(links, kLongBits), 64) &&
         Make(arena, three_, HeadBits(links, kLongBits), 64) &&
         Make(arena, one_, HeadBits(links, kOneBits), 32);
}

bool PixelMatchFinder::Widen(Chain& c, std::unique_ptr<uint16_t[]>& store) {
  // Offsets below the old slot count take the slots they take in a full window, so a chain
  // reads the same either way.
  std::unique_ptr<uint16_t[]> wide(new (std::nothrow) uint16_t[kWindowSize]());
  if (!wide) return false;
  std::copy_n(c.prev, links_, wide.get());
  store = std::move(wide);
  c.prev = store.get();
  return true;
}

bool PixelMatchFinder::Widen() {
  if (links_ == kWindowSize) return true;
  if (!Widen(two_, wide_[0]) || !Widen(six_, wide_[1]) || !Widen(three_, wide_[2]) ||
      !Widen(one_, wide_[3])) {
    return false;
  }
  links_ = kWindowSize;
  chain_mask_ = kWindowSize - 1;
  return true;
}

void PixelMatchFinder::Slide(size_t shift) {
  const int32_t s = int32_t(shift);
  for (const Chain* c : {&two_, &six_, &three_, &one_}) {
    for (size_t i = 0; i < c->size; ++i) c->head[i] = c->head[i] >= s ? c->head[i] - s : kNil;
  }
  base_ += shift;
}

}  // namespace tp::deflate
