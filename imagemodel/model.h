#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "imagemodel/color.h"

namespace tp {

// Turns any colour into one colour kind. One object per kind exists for the whole run, and
// models are compared by identity (address), never by what they compute.
class Model {
 public:
  virtual ~Model() = default;
  virtual Color Convert(const Color& c) const = 0;
};

// The model object of colour kind T; the same object on every call.
template <class T>
const Model& ModelFor();

inline const Model& PremulRGBA8Model() { return ModelFor<PremulRGBA8>(); }
inline const Model& PremulRGBA16Model() { return ModelFor<PremulRGBA16>(); }
inline const Model& StraightRGBA8Model() { return ModelFor<StraightRGBA8>(); }
inline const Model& StraightRGBA16Model() { return ModelFor<StraightRGBA16>(); }
inline const Model& Gray8Model() { return ModelFor<Gray8>(); }
inline const Model& Gray16Model() { return ModelFor<Gray16>(); }
inline const Model& Alpha8Model() { return ModelFor<Alpha8>(); }
inline const Model& Alpha16Model() { return ModelFor<Alpha16>(); }
inline const Model& YCbCr8Model() { return ModelFor<YCbCr8>(); }
inline const Model& CMYK8Model() { return ModelFor<CMYK8>(); }

// An ordered list of up to 256 colours that 8-bit indices refer to; it is the model of a
// Paletted image, converting a colour to the entry closest to it.
//
// Each entry is held once, as the StraightRGBA8 bytes that the conversion gives it, so rows
// convert by indexing. The readers' entries are of two kinds, and the index tells which: those
// below StraightCount() are StraightRGBA8 colours (PNG entries that tRNS covers), the others
// PremulRGBA8 colours that are opaque or (0, 0, 0, 0), whose straight bytes say them exactly.
class Palette final : public Model {
 public:
  static constexpr size_t kMaxSize = 256;

  Color Convert(const Color& c) const override;
  size_t size() const { return size_; }
  size_t StraightCount() const { return straight_; }
  // Entry i (below size()) as a colour of its kind.
  Color operator[](size_t i) const {
    const StraightRGBA8 e = entries_[i];
    if (i < straight_) return e;
    return PremulRGBA8{e.R, e.G, e.B, e.A};
  }
  // All 256 entries as StraightRGBA8 bytes; those at or beyond size() are (0, 0, 0, 0).
  const StraightRGBA8* Entries() const { return entries_.data(); }

  // Grows the palette to n entries (at most 256; nothing changes when it has as many), each
  // new one the PremulRGBA8 colour `fill`, which is opaque or (0, 0, 0, 0).
  void Grow(size_t n, PremulRGBA8 fill);
  // Entry i (below size() and at or beyond StraightCount()) becomes the PremulRGBA8 colour c,
  // which is opaque or (0, 0, 0, 0).
  void Set(size_t i, PremulRGBA8 c) { entries_[i] = {c.R, c.G, c.B, c.A}; }
  // The first alpha.size() entries (no more than size()) keep their red, green and blue and
  // become StraightRGBA8 colours with these alphas.
  void SetStraightAlphas(std::span<const uint8_t> alpha);

 private:
  std::array<StraightRGBA8, kMaxSize> entries_{};
  size_t size_ = 0;
  size_t straight_ = 0;
};

}  // namespace tp
