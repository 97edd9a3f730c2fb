#pragma once

#include <cstddef>
#include <utility>
#include <vector>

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

// An ordered list of colours that 8-bit indices refer to; it is the model of a Paletted
// image, converting a colour to the entry closest to it.
class Palette final : public Model {
 public:
  Palette() = default;
  explicit Palette(std::vector<Color> entries) : colors(std::move(entries)) {}
  Color Convert(const Color& c) const override;
  size_t size() const { return colors.size(); }

  std::vector<Color> colors;
};

}  // namespace tp
