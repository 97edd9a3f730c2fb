#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imagemodel/image.h"

namespace tp {
namespace {

struct ConversionCase {
  const char* name;
  Color in;
  StraightRGBA8 want;
};

TEST(StraightRGBA8Conversion, WorkedExamples) {
  const ConversionCase cases[] = {
      {"premul half alpha", PremulRGBA8{0x80, 0x40, 0x00, 0x80}, {255, 127, 0, 128}},
      {"premul tiny alpha", PremulRGBA8{1, 1, 1, 1}, {255, 255, 255, 1}},
      {"premul opaque", PremulRGBA8{10, 20, 30, 255}, {10, 20, 30, 255}},
      {"premul transparent", PremulRGBA8{0, 0, 0, 0}, {0, 0, 0, 0}},
      {"straight16 half", StraightRGBA16{0xffff, 0x8000, 0, 0x8000}, {255, 127, 0, 128}},
      {"straight16 alpha below 256",
       StraightRGBA16{0xffff, 0xffff, 0xffff, 0x00ff},
       {255, 255, 255, 0}},
      {"straight16 opaque",
       StraightRGBA16{0x1234, 0x5678, 0x9abc, 0xffff},
       {0x12, 0x56, 0x9a, 255}},
      {"straight16 transparent", StraightRGBA16{0x1234, 0x5678, 0x9abc, 0}, {0, 0, 0, 0}},
      {"premul16 opaque", PremulRGBA16{0x1234, 0x5678, 0x9abc, 0xffff}, {0x12, 0x56, 0x9a, 255}},
      {"straight8 transparent kept", StraightRGBA8{10, 20, 30, 0}, {10, 20, 30, 0}},
      {"gray8", Gray8{0x7f}, {0x7f, 0x7f, 0x7f, 255}},
      {"gray16 loses low byte", Gray16{0x1234}, {0x12, 0x12, 0x12, 255}},
      {"ycbcr mid", YCbCr8{127, 127, 127}, {126, 128, 125, 255}},
      {"ycbcr white", YCbCr8{255, 128, 128}, {255, 255, 255, 255}},
      {"ycbcr black", YCbCr8{0, 128, 128}, {0, 0, 0, 255}},
      {"ycbcr green", YCbCr8{128, 0, 0}, {0, 255, 0, 255}},
      {"ycbcr all high", YCbCr8{255, 255, 255}, {255, 121, 255, 255}},
      {"cmyk grey", CMYK8{0, 0, 0, 128}, {127, 127, 127, 255}},
      {"cmyk cyan", CMYK8{255, 0, 0, 0}, {0, 255, 255, 255}},
      {"cmyk mixed", CMYK8{10, 20, 30, 40}, {207, 198, 190, 255}},
      {"alpha8", Alpha8{0x80}, {255, 255, 255, 128}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToStraightRGBA8(c.in), c.want) << c.name;
  }
}

TEST(Premultiplied, WorkedReadings) {
  EXPECT_EQ(Premultiplied(StraightRGBA16{0xffff, 0x8000, 0, 0x8000}),
            (RGBA64{0x8000, 0x4000, 0, 0x8000}));
  EXPECT_EQ(Premultiplied(StraightRGBA8{200, 100, 50, 128}),
            (RGBA64{0x64c8, 0x3264, 0x1932, 0x8080}));
  EXPECT_EQ(Premultiplied(StraightRGBA8{10, 20, 30, 0}), (RGBA64{0, 0, 0, 0}));
  EXPECT_EQ(Premultiplied(YCbCr8{127, 127, 127}), (RGBA64{0x7e18, 0x808e, 0x7db9, 0xffff}));
  EXPECT_EQ(Premultiplied(YCbCr8{0, 0, 0}), (RGBA64{0, 0x8776, 0, 0xffff}));
  EXPECT_EQ(Premultiplied(CMYK8{0, 0, 0, 0}), (RGBA64{0xffff, 0xffff, 0xffff, 0xffff}));
  EXPECT_EQ(Premultiplied(CMYK8{1, 2, 3, 255}), (RGBA64{0, 0, 0, 0xffff}));
}

TEST(Models, OneObjectPerKindComparedByIdentity) {
  EXPECT_EQ(&StraightRGBA8Model(), &StraightRGBA8Model());
  const Model* all[] = {&PremulRGBA8Model(),    &PremulRGBA16Model(), &StraightRGBA8Model(),
                        &StraightRGBA16Model(), &Gray8Model(),        &Gray16Model(),
                        &Alpha8Model(),         &Alpha16Model(),      &YCbCr8Model(),
                        &CMYK8Model()};
  for (size_t i = 0; i < std::size(all); ++i) {
    for (size_t j = i + 1; j < std::size(all); ++j) EXPECT_NE(all[i], all[j]);
  }
  Color c = StraightRGBA8Model().Convert(PremulRGBA8{0x80, 0x40, 0, 0x80});
  EXPECT_EQ(std::get<StraightRGBA8>(c), (StraightRGBA8{255, 127, 0, 128}));
  auto gray = Gray8Image::Make(Rect(0, 0, 1, 1));
  EXPECT_EQ(&gray->ColorModel(), &Gray8Model());
}

TEST(Rectangle, EmptyAndIntersect) {
  Rectangle r = Rect(5, 5, 5, 9);
  EXPECT_TRUE(r.Empty());
  EXPECT_EQ(r.Width(), 0);
  EXPECT_EQ(Rect(0, 0, 2, 2).Intersect(Rect(3, 3, 4, 4)), Rectangle{});
  EXPECT_EQ(Rect(0, 0, 4, 4).Intersect(Rect(2, 1, 9, 3)), Rect(2, 1, 4, 3));
}

TEST(Images, AtOutsideTheBounds) {
  auto premul = PremulRGBA8Image::Make(Rect(1, 1, 3, 3));
  auto gray = Gray8Image::Make(Rect(1, 1, 3, 3));
  auto cmyk = CMYK8Image::Make(Rect(1, 1, 3, 3));
  auto ycc = YCbCr8Image::Make(Rect(1, 1, 3, 3), SubsampleRatio::k420);
  auto pal = PalettedImage::Make(Rect(1, 1, 3, 3));
  pal->palette.colors = {PremulRGBA8{1, 2, 3, 255}, PremulRGBA8{4, 5, 6, 255}};
  EXPECT_EQ(std::get<PremulRGBA8>(premul->At(0, 1)), (PremulRGBA8{0, 0, 0, 0}));
  EXPECT_EQ(std::get<Gray8>(gray->At(3, 1)), (Gray8{0}));
  EXPECT_EQ(ToStraightRGBA8(cmyk->At(1, 3)), (StraightRGBA8{255, 255, 255, 255}));
  EXPECT_EQ(Premultiplied(ycc->At(-5, 2)), (RGBA64{0, 0x8776, 0, 0xffff}));
  EXPECT_EQ(std::get<PremulRGBA8>(pal->At(9, 9)), (PremulRGBA8{1, 2, 3, 255}));
}

TEST(YCbCr8Image, ChromaBlockOfAPixel) {
  struct Case {
    SubsampleRatio ratio;
    int64_t x, y, want_col, want_row;
  };
  const Case cases[] = {
      {SubsampleRatio::k420, 3, 5, 1, 2}, {SubsampleRatio::k411, 7, 5, 1, 5},
      {SubsampleRatio::k444, 3, 5, 3, 5}, {SubsampleRatio::k422, 3, 5, 1, 5},
      {SubsampleRatio::k440, 3, 5, 3, 2}, {SubsampleRatio::k410, 7, 5, 1, 2},
  };
  for (const auto& c : cases) {
    auto im = YCbCr8Image::Make(Rect(0, 0, 16, 16), c.ratio);
    EXPECT_EQ(im->COffset(c.x, c.y), c.want_row * im->CStride() + c.want_col);
  }
  // Bounds that do not start at (0, 0): offsets count from the block of the minimum corner.
  auto im = YCbCr8Image::Make(Rect(3, 5, 11, 9), SubsampleRatio::k420);
  EXPECT_EQ(im->COffset(3, 5), 0);
  EXPECT_EQ(im->COffset(4, 6), 1 * im->CStride() + 1);
  EXPECT_EQ(im->YOffset(4, 6), 1 * im->YStride() + 1);
}

TEST(YCbCr8Image, BlockSharesOneChromaSample) {
  auto im = YCbCr8Image::Make(Rect(1, 1, 5, 5), SubsampleRatio::k420);
  for (int64_t y = 1; y < 5; ++y)
    for (int64_t x = 1; x < 5; ++x) im->Y()[im->YOffset(x, y)] = 100;
  for (int64_t i = 0; i < 3 * im->CStride(); ++i) im->Cb()[i] = uint8_t(i * 40), im->Cr()[i] = 90;
  // (2, 2) and (3, 3) share block (1, 1); (1, 1) sits in block (0, 0).
  EXPECT_EQ(std::get<YCbCr8>(im->At(2, 2)), std::get<YCbCr8>(im->At(3, 3)));
  EXPECT_NE(std::get<YCbCr8>(im->At(1, 1)), std::get<YCbCr8>(im->At(2, 2)));
}

// Fills storage with random bytes and checks that every kind's row fast path gives the bytes
// of At plus the conversion per pixel.
template <class MakeFn, class FillFn>
void ExpectRowsMatchReference(const char* name, MakeFn make, FillFn fill) {
  std::mt19937 rng(7);
  // Narrow rows for the edges, wide ones (odd starts, negative x) for the vector groups.
  for (Rectangle r : {Rect(0, 0, 7, 5), Rect(3, 2, 12, 9), Rect(-5, -3, 4, 2), Rect(-37, -3, 70, 4),
                      Rect(5, 1, 106, 4)}) {
    auto im = make(r);
    ASSERT_TRUE(im) << name;
    fill(*im, rng);
    std::vector<uint8_t> fast(size_t(r.Width()) * 4), ref(fast.size());
    for (int64_t y = r.Min.Y; y < r.Max.Y; ++y) {
      im->RowToStraightRGBA8(y, fast.data());
      ReferenceRowToStraightRGBA8(*im, y, ref.data());
      ASSERT_EQ(fast, ref) << name << " row " << y;
    }
  }
}

template <class Im>
void FillInterleaved(Im& im, std::mt19937& rng) {
  Rectangle b = im.Bounds();
  for (int64_t y = b.Min.Y; y < b.Max.Y; ++y) {
    uint8_t* p = im.Row(y);
    for (int64_t i = 0; i < b.Width() * Im::kBytesPerPixel; ++i) p[i] = uint8_t(rng());
    // Make extreme alphas common so the opaque and transparent branches run.
    if (Im::kBytesPerPixel >= 4 && b.Width() > 2) {
      std::memset(p + (Im::kBytesPerPixel - (Im::kBytesPerPixel == 4 ? 1 : 2)), 0xff,
                  Im::kBytesPerPixel == 4 ? 1 : 2);
      std::memset(p + 2 * Im::kBytesPerPixel - (Im::kBytesPerPixel == 4 ? 1 : 2), 0,
                  Im::kBytesPerPixel == 4 ? 1 : 2);
    }
  }
}

template <class Im>
void ExpectInterleaved(const char* name) {
  ExpectRowsMatchReference(
      name, [](Rectangle r) { return Im::Make(r); },
      [](Im& im, std::mt19937& rng) { FillInterleaved(im, rng); });
}

TEST(RowFastPath, MatchesPerPixelDefinitionForEveryKind) {
  ExpectInterleaved<PremulRGBA8Image>("PremulRGBA8");
  ExpectInterleaved<PremulRGBA16Image>("PremulRGBA16");
  ExpectInterleaved<StraightRGBA8Image>("StraightRGBA8");
  ExpectInterleaved<StraightRGBA16Image>("StraightRGBA16");
  ExpectInterleaved<Gray8Image>("Gray8");
  ExpectInterleaved<Gray16Image>("Gray16");
  ExpectInterleaved<CMYK8Image>("CMYK8");
  ExpectRowsMatchReference(
      "Paletted",
      [](Rectangle r) {
        auto im = PalettedImage::Make(r);
        im->palette.colors = {PremulRGBA8{10, 20, 30, 255}, StraightRGBA8{200, 100, 50, 128},
                              PremulRGBA8{0x80, 0x40, 0, 0x80}, StraightRGBA8{1, 2, 3, 0}};
        return im;
      },
      [](PalettedImage& im, std::mt19937& rng) {
        Rectangle b = im.Bounds();
        for (int64_t y = b.Min.Y; y < b.Max.Y; ++y)
          for (int64_t x = 0; x < b.Width(); ++x) im.Row(y)[x] = uint8_t(rng() % 4);
      });
  for (SubsampleRatio ratio : {SubsampleRatio::k444, SubsampleRatio::k422, SubsampleRatio::k420,
                               SubsampleRatio::k440, SubsampleRatio::k411, SubsampleRatio::k410}) {
    ExpectRowsMatchReference(
        "YCbCr8", [ratio](Rectangle r) { return YCbCr8Image::Make(r, ratio); },
        [](YCbCr8Image& im, std::mt19937& rng) {
          Rectangle b = im.Bounds();
          for (int64_t i = 0; i < b.Height() * im.YStride(); ++i) im.Y()[i] = uint8_t(rng());
          int vs = ChromaBlockHeight(im.Ratio());
          int64_t cn = im.CStride() * ((b.Max.Y - 1) / vs - b.Min.Y / vs + 1);
          for (int64_t i = 0; i < cn; ++i) im.Cb()[i] = uint8_t(rng()), im.Cr()[i] = uint8_t(rng());
        });
  }
}

// Every (Y, Cb, Cr) and every (channel, K) through the row conversions, against the colour
// readings one pixel at a time.
TEST(RowFastPath, EveryYCbCrAndCmykValue) {
  auto ycc = YCbCr8Image::Make(Rect(0, 0, 256, 256), SubsampleRatio::k444);
  std::vector<uint8_t> row(256 * 4);
  for (int cr = 0; cr < 256; ++cr) {
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < 256; ++x) {
        ycc->Y()[ycc->YOffset(x, y)] = uint8_t(x);
        ycc->Cb()[ycc->COffset(x, y)] = uint8_t(y);
        ycc->Cr()[ycc->COffset(x, y)] = uint8_t(cr);
      }
    }
    for (int y = 0; y < 256; ++y) {
      ycc->RowToStraightRGBA8(y, row.data());
      for (int x = 0; x < 256; ++x) {
        StraightRGBA8 want = ToStraightRGBA8(YCbCr8{uint8_t(x), uint8_t(y), uint8_t(cr)});
        StraightRGBA8 got{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
        ASSERT_EQ(got, want) << "Y " << x << " Cb " << y << " Cr " << cr;
      }
    }
  }

  auto cmyk = CMYK8Image::Make(Rect(0, 0, 256, 256));
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const uint8_t px[4] = {uint8_t(x), uint8_t(255 - x), uint8_t(x ^ 0x5A), uint8_t(y)};
      std::memcpy(cmyk->Row(y) + 4 * x, px, 4);
    }
  }
  for (int y = 0; y < 256; ++y) {
    cmyk->RowToStraightRGBA8(y, row.data());
    for (int x = 0; x < 256; ++x) {
      StraightRGBA8 want = ToStraightRGBA8(cmyk->At(x, y));
      StraightRGBA8 got{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
      ASSERT_EQ(got, want) << "C " << x << " K " << y;
    }
  }
}

TEST(Images, OpaqueAnswers) {
  auto a = StraightRGBA8Image::Make(Rect(0, 0, 2, 1));
  std::memset(a->Pix(), 0xff, 8);
  EXPECT_EQ(a->Opaque(), true);
  a->Row(0)[7] = 0xfe;
  EXPECT_EQ(a->Opaque(), false);
  EXPECT_EQ(Gray8Image::Make(Rect(0, 0, 1, 1))->Opaque(), true);
}

TEST(Images, HugeSizesFailInsteadOfCrashing) {
  EXPECT_EQ(PremulRGBA16Image::Make(Rect(0, 0, int64_t(1) << 40, int64_t(1) << 30)), nullptr);
  EXPECT_EQ(Gray8Image::Make(Rect(0, 0, int64_t(1) << 62, 4)), nullptr);
}

}  // namespace
}  // namespace tp
