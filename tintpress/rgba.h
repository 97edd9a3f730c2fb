#pragma once

#include "imagemodel/image.h"

namespace tp {

// The view the writer is given: the decoded picture's pixels and bounds, unchanged, under the
// StraightRGBA8 model and never opaque, which fixes every output file to 8-bit RGBA.
class RGBA final : public Image {
 public:
  explicit RGBA(const Image& picture) : im(&picture) {}
  // A view that passes the writer's ReleaseRowsAbove on to the picture, for a picture nothing
  // reads after the writer.
  enum class GiveBackRows { kYes };
  RGBA(Image& picture, GiveBackRows) : im(&picture), owner_(&picture) {}

  Color At(int64_t x, int64_t y) const override { return im->At(x, y); }
  Rectangle Bounds() const override { return im->Bounds(); }
  const Model& ColorModel() const override { return StraightRGBA8Model(); }
  std::optional<bool> Opaque() const override { return false; }
  void RowToStraightRGBA8(int64_t y, uint8_t* out) const override {
    im->RowToStraightRGBA8(y, out);
  }
  void ReleaseRowsAbove(int64_t y) override {
    if (owner_) owner_->ReleaseRowsAbove(y);
  }

  const Image* im;  // not owned

 private:
  Image* owner_ = nullptr;
};

}  // namespace tp
