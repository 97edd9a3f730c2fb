/*
 * Checks that an RGBA view reports its own colour model and opacity but takes bounds, colours and
 * rows from the picture it refers to.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tintpress/rgba.h"

namespace tp {
namespace {

TEST(RGBAView, ReportsStraightRGBA8AndNeverOpaque) {
  auto gray = Gray8Image::Make(Rect(0, 0, 2, 2));
  std::memset(gray->Pix(), 0x40, 4);
  // Establishes that the picture is opaque, so the view's false below is not just passed on.
  ASSERT_EQ(gray->Opaque(), true);
  RGBA view(*gray);
  EXPECT_EQ(&view.ColorModel(), &StraightRGBA8Model());
  EXPECT_EQ(&view.ColorModel(), &view.ColorModel());
  EXPECT_EQ(view.Opaque(), false);
  // At passes the picture's own colour through, unconverted.
  EXPECT_EQ(std::get<Gray8>(view.At(1, 1)), Gray8{0x40});
  RGBA copy = view;
  EXPECT_EQ(copy.im, gray.get());
}

TEST(RGBAView, BoundsAndRowsComeFromThePicture) {
  auto pal = PalettedImage::Make(Rect(10, 20, 13, 21));
  // Entry 0 is StraightRGBA8 (10, 20, 30, 0), entry 1 PremulRGBA8 (1, 2, 3, 255).
  pal->palette.Grow(2, {1, 2, 3, 255});
  pal->palette.Set(0, {10, 20, 30, 255});
  const uint8_t alpha[] = {0};
  // One alpha is given, so only entry 0 turns transparent; entry 1 keeps its 255.
  pal->palette.SetStraightAlphas(alpha);
  pal->Row(20)[0] = 0, pal->Row(20)[1] = 1, pal->Row(20)[2] = 0;
  RGBA view(*pal);
  EXPECT_EQ(view.Bounds(), Rect(10, 20, 13, 21));
  // Three pixels of 4 bytes.
  std::vector<uint8_t> row(12);
  view.RowToStraightRGBA8(20, row.data());
  EXPECT_EQ(row, (std::vector<uint8_t>{10, 20, 30, 0, 1, 2, 3, 255, 10, 20, 30, 0}));
}

}  // namespace
}  // namespace tp
