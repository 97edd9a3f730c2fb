/*
 * Checks colour conversions, palettes, image kinds and the row kernels that turn an image row into
 * StraightRGBA8 bytes. The earlier tests pin hand-worked values, because the later ones lean on
 * them: the per-pixel readings are the standard the kernels are held to. For the kernels,
 * EveryKind supplies factories that build randomly filled images, and rows are compared byte for
 * byte across instruction sets. A second kernel test replaces random samples with exhaustive
 * values and checks them through ExpectEveryForm. The random generators have fixed seeds, so a
 * failing row can be reproduced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "common/memory.h"
#include "imagemodel/image.h"
#include "imagemodel/rows.h"

namespace tp {
namespace {

// The input is a Color so that one table can mix pixel types. The name is printed when a row
// fails, since the loop gives every row the same source line.
struct ConversionCase {
  const char* name;
  Color in;
  StraightRGBA8 want;
};

// The results are truncated, not rounded: premultiplied 0x40 under alpha 0x80 is 127.5 of 255 and
// must come out as 127.
TEST(StraightRGBA8Conversion, WorkedExamples) {
  // The 16-bit straight rows pass through the premultiplied form. Green 0x8000 under alpha 0x8000
  // becomes 0x4000, then 0x4000 * 0xffff / 0x8000 = 0x7fff, whose top byte is 127 and not the 128
  // a plain shift would give. Mixed CMYK also works at 16 bits: 245 * 215 * 257 / 255 = 53088, top
  // byte 207, where truncating at 8 bits gives 206.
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

// Pins the 16-bit premultiplied values, which show rounding that the 8-bit table hides.
TEST(Premultiplied, WorkedReadings) {
  EXPECT_EQ(Premultiplied(StraightRGBA16{0xffff, 0x8000, 0, 0x8000}),
            (RGBA64{0x8000, 0x4000, 0, 0x8000}));
  // An 8-bit channel widens by repeating its byte, so 200 is 0xc8c8 = 51400 and alpha 128 is
  // 0x8080. Then 51400 * 128 / 255 = 25800.78, truncated to 25800 = 0x64c8.
  EXPECT_EQ(Premultiplied(StraightRGBA8{200, 100, 50, 128}),
            (RGBA64{0x64c8, 0x3264, 0x1932, 0x8080}));
  EXPECT_EQ(Premultiplied(StraightRGBA8{10, 20, 30, 0}), (RGBA64{0, 0, 0, 0}));
  // The top bytes 0x7e, 0x80 and 0x7d are the 126, 128 and 125 expected of the same sample in the
  // 8-bit table, so the two readings must agree.
  EXPECT_EQ(Premultiplied(YCbCr8{127, 127, 127}), (RGBA64{0x7e18, 0x808e, 0x7db9, 0xffff}));
  // All-zero Y'CbCr is a green, not black, because zero chroma lies far from the neutral 128. The
  // out-of-bounds test relies on this value.
  EXPECT_EQ(Premultiplied(YCbCr8{0, 0, 0}), (RGBA64{0, 0x8776, 0, 0xffff}));
  EXPECT_EQ(Premultiplied(CMYK8{0, 0, 0, 0}), (RGBA64{0xffff, 0xffff, 0xffff, 0xffff}));
  // Full black wins over any ink: with K at 255 the factor 255 - K is 0, so the other three
  // channels no longer matter.
  EXPECT_EQ(Premultiplied(CMYK8{1, 2, 3, 255}), (RGBA64{0, 0, 0, 0xffff}));
}

// Callers may compare models by address, so each accessor has to return a reference to one lasting
// object, and two kinds must not share one.
TEST(Models, OneObjectPerKindComparedByIdentity) {
  EXPECT_EQ(&StraightRGBA8Model(), &StraightRGBA8Model());
  const Model* all[] = {&PremulRGBA8Model(),    &PremulRGBA16Model(), &StraightRGBA8Model(),
                        &StraightRGBA16Model(), &Gray8Model(),        &Gray16Model(),
                        &Alpha8Model(),         &Alpha16Model(),      &YCbCr8Model(),
                        &CMYK8Model()};
  // Starting j at i + 1 compares each pair once and keeps an entry from being compared with
  // itself.
  for (size_t i = 0; i < std::size(all); ++i) {
    for (size_t j = i + 1; j < std::size(all); ++j) EXPECT_NE(all[i], all[j]);
  }
  Color c = StraightRGBA8Model().Convert(PremulRGBA8{0x80, 0x40, 0, 0x80});
  EXPECT_EQ(std::get<StraightRGBA8>(c), (StraightRGBA8{255, 127, 0, 128}));
  auto gray = Gray8Image::Make(Rect(0, 0, 1, 1));
  EXPECT_EQ(&gray->ColorModel(), &Gray8Model());
}

TEST(Rectangle, EmptyAndIntersect) {
  // The maximum corner is exclusive, so equal X values make the width 5 - 5 = 0 and the rectangle
  // empty even though it spans four rows.
  Rectangle r = Rect(5, 5, 5, 9);
  EXPECT_TRUE(r.Empty());
  EXPECT_EQ(r.Width(), 0);
  // Rectangles that do not meet must give the zero Rectangle, not one with its corners crossed,
  // here a minimum of (3, 3) and a maximum of (2, 2). Equality tests on empty results depend on
  // that.
  EXPECT_EQ(Rect(0, 0, 2, 2).Intersect(Rect(3, 3, 4, 4)), Rectangle{});
  EXPECT_EQ(Rect(0, 0, 4, 4).Intersect(Rect(2, 1, 9, 3)), Rect(2, 1, 4, 3));
}

// A palette as the PNG reader makes one: the first entries carry tRNS alphas (StraightRGBA8),
// the rest are opaque PremulRGBA8, and one is the GIF reader's transparent (0, 0, 0, 0).
Palette MixedPalette(size_t size) {
  // The size must be at least 1, because size - 1 is unsigned and would wrap at 0. With size 6,
  // entries 0 to 3 are StraightRGBA8 with alphas 128, 0, 255 and 1, entry 4 is an opaque
  // PremulRGBA8 and entry 5 is transparent.
  Palette p;
  p.Grow(size, {0, 0, 0, 255});
  for (size_t i = 0; i < size; ++i)
    p.Set(i, {uint8_t(i * 37), uint8_t(i * 11 + 5), uint8_t(i), 255});
  p.Set(size - 1, {});
  const uint8_t alphas[] = {128, 0, 255, 1};
  // Stopping at size - 1 entries keeps the alphas off the transparent last entry when the palette
  // is small.
  p.SetStraightAlphas(std::span(alphas).first(std::min<size_t>(4, size - 1)));
  return p;
}

// Reading outside the bounds is allowed and gives a fixed colour that depends on the kind. The
// point (3, 1) is already outside, since the maximum corner is exclusive.
TEST(Images, AtOutsideTheBounds) {
  auto premul = PremulRGBA8Image::Make(Rect(1, 1, 3, 3));
  auto gray = Gray8Image::Make(Rect(1, 1, 3, 3));
  auto cmyk = CMYK8Image::Make(Rect(1, 1, 3, 3));
  cmyk->SetSamples(CmykSamples::kInverted);
  auto ycc = PlanarImage::Make(Rect(1, 1, 3, 3), SubsampleRatio::k420);
  auto rgb = PlanarImage::Make(Rect(1, 1, 3, 3), SubsampleRatio::k420);
  rgb->SetColors(PlaneColors::kRGB);
  auto pal = PalettedImage::Make(Rect(1, 1, 3, 3));
  pal->palette.Grow(2, {1, 2, 3, 255});
  EXPECT_EQ(std::get<PremulRGBA8>(premul->At(0, 1)), (PremulRGBA8{0, 0, 0, 0}));
  EXPECT_EQ(std::get<Gray8>(gray->At(3, 1)), (Gray8{0}));
  // The outside value is a plain CMYK8 zero, meaning no ink and so white. It is not passed through
  // the inverted reading, which would turn it into 255s and black.
  EXPECT_EQ(std::get<CMYK8>(cmyk->At(1, 3)), (CMYK8{0, 0, 0, 0}));
  EXPECT_EQ(ToStraightRGBA8(cmyk->At(1, 3)), (StraightRGBA8{255, 255, 255, 255}));
  // Outside, the Y'CbCr reading gives zero samples and hence green, while the same kind of image
  // read as RGB gives transparent black.
  EXPECT_EQ(Premultiplied(ycc->At(-5, 2)), (RGBA64{0, 0x8776, 0, 0xffff}));
  EXPECT_EQ(std::get<PremulRGBA8>(rgb->At(-5, 2)), (PremulRGBA8{0, 0, 0, 0}));
  // Outside a paletted image the answer is entry 0 of the palette, whatever its colour.
  EXPECT_EQ(std::get<PremulRGBA8>(pal->At(9, 9)), (PremulRGBA8{1, 2, 3, 255}));
}

// A chroma offset is the block row times the stride plus the block column. For k420, (3, 5) lies
// in column 3 / 2 = 1 and row 5 / 2 = 2; for k410 blocks are four wide and two high, so (7, 5)
// gives column 1 and row 2.
TEST(PlanarImage, ChromaBlockOfAPixel) {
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
    auto im = PlanarImage::Make(Rect(0, 0, 16, 16), c.ratio);
    EXPECT_EQ(im->COffset(c.x, c.y), c.want_row * im->CStride() + c.want_col);
  }
  // Bounds that do not start at (0, 0): offsets count from the block of the minimum corner.
  auto im = PlanarImage::Make(Rect(3, 5, 11, 9), SubsampleRatio::k420);
  // The minimum corner (3, 5) lies in block (1, 2). The pixel (4, 6) lies in block (2, 3), one
  // column and one row on, although it is only one pixel away.
  EXPECT_EQ(im->COffset(3, 5), 0);
  EXPECT_EQ(im->COffset(4, 6), 1 * im->CStride() + 1);
  EXPECT_EQ(im->YOffset(4, 6), 1 * im->YStride() + 1);
}

TEST(PlanarImage, BlockSharesOneChromaSampleReadEitherWay) {
  auto im = PlanarImage::Make(Rect(1, 1, 5, 5), SubsampleRatio::k420);
  for (int64_t y = 1; y < 5; ++y)
    for (int64_t x = 1; x < 5; ++x) im->Y()[im->YOffset(x, y)] = 100;
  // The bounds cover coordinates 1 to 4, which touch blocks 0, 1 and 2, hence three chroma rows.
  // Cb varies with the index so that different blocks can be told apart.
  for (int64_t i = 0; i < 3 * im->CStride(); ++i) im->Cb()[i] = uint8_t(i * 40), im->Cr()[i] = 90;
  // (2, 2) and (3, 3) share block (1, 1); (1, 1) sits in block (0, 0).
  EXPECT_EQ(&im->ColorModel(), &YCbCr8Model());
  EXPECT_EQ(std::get<YCbCr8>(im->At(2, 2)), std::get<YCbCr8>(im->At(3, 3)));
  EXPECT_NE(std::get<YCbCr8>(im->At(1, 1)), std::get<YCbCr8>(im->At(2, 2)));
  // Taken before SetColors, because afterwards At no longer returns a YCbCr8 and std::get would
  // throw.
  const YCbCr8 ycc = std::get<YCbCr8>(im->At(3, 3));
  // The same samples read as red, green and blue: an opaque PremulRGBA8 image.
  im->SetColors(PlaneColors::kRGB);
  EXPECT_EQ(&im->ColorModel(), &PremulRGBA8Model());
  // Switching the reading relabels the stored bytes without converting them: Y becomes red, Cb
  // green and Cr blue, with alpha fixed at 255.
  EXPECT_EQ(std::get<PremulRGBA8>(im->At(3, 3)), (PremulRGBA8{ycc.Y, ycc.Cb, ycc.Cr, 255}));
  EXPECT_EQ(im->At(2, 2), im->At(3, 3));
}

TEST(CMYK8Image, SamplesAreReadAsTheySayAndTheKindStaysCMYK8) {
  auto im = CMYK8Image::Make(Rect(0, 0, 1, 1));
  const uint8_t px[4] = {127, 127, 127, 40};
  std::memcpy(im->Pix(), px, 4);
  struct Case {
    CmykSamples samples;
    CMYK8 want;
  };
  // The inverted reading is 255 minus each byte, so 127 gives 128 and 40 gives 215. The kYcck
  // reading converts the first three bytes to RGB, uses the results directly as C, M and Y, and
  // inverts only the fourth byte.
  const Case cases[] = {
      {CmykSamples::kCmyk, {127, 127, 127, 40}},
      {CmykSamples::kInverted, {128, 128, 128, 215}},
      // Y'CbCr (127, 127, 127) reads as (126, 128, 125) at 8 bits.
      {CmykSamples::kYcck, {126, 128, 125, 215}},
  };
  for (const Case& c : cases) {
    // One image serves all the cases because SetSamples changes how the bytes are read, not the
    // bytes.
    im->SetSamples(c.samples);
    EXPECT_EQ(&im->ColorModel(), &CMYK8Model());
    EXPECT_EQ(std::get<CMYK8>(im->At(0, 0)), c.want) << int(c.samples);
  }
}

// Which call made an entry decides its kind: entries covered by SetStraightAlphas become
// StraightRGBA8, the others stay PremulRGBA8. Growing again adds entries 3 and 4 and leaves the
// first three alone.
TEST(Palette, EntriesKeepTheKindTheReadersGaveThem) {
  Palette p;
  p.Grow(3, {0, 0, 0, 255});
  p.Set(1, {10, 20, 30, 255});
  const uint8_t alphas[] = {7, 0};
  p.SetStraightAlphas(alphas);
  p.Grow(5, {});
  EXPECT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0], Color(StraightRGBA8{0, 0, 0, 7}));
  EXPECT_EQ(p[1], Color(StraightRGBA8{10, 20, 30, 0}));  // alpha 0 keeps its colour
  EXPECT_EQ(p[2], Color(PremulRGBA8{0, 0, 0, 255}));
  EXPECT_EQ(p[4], Color(PremulRGBA8{0, 0, 0, 0}));
  // Every entry is held as the bytes its conversion gives; entries beyond the end are zero.
  for (size_t i = 0; i < Palette::kMaxSize; ++i) {
    EXPECT_EQ(p.Entries()[i], i < p.size() ? ToStraightRGBA8(p[i]) : StraightRGBA8{}) << i;
  }
  // A request beyond the limit is cut to kMaxSize instead of failing.
  p.Grow(1000, {1, 1, 1, 255});
  EXPECT_EQ(p.size(), Palette::kMaxSize);
}

TEST(Palette, ConvertGivesTheNearestEntryAndTheFirstOfATie) {
  Palette p;
  p.Grow(4, {0, 0, 0, 255});
  p.Set(2, {255, 255, 255, 255});
  p.Set(3, {});
  const uint8_t alpha[] = {255};
  p.SetStraightAlphas(alpha);  // entry 0: StraightRGBA8 black, read as entry 1 is
  // 0x7fff is 32767 from black and 32768 from white, so black wins; 0x8000 reverses the distances.
  // Entries 0 and 1 are both opaque black, and the StraightRGBA8 kind of the result shows that
  // entry 0 was taken.
  EXPECT_EQ(p.Convert(Gray16{0x7fff}), Color(StraightRGBA8{0, 0, 0, 255}));
  EXPECT_EQ(p.Convert(Gray16{0x8000}), Color(PremulRGBA8{255, 255, 255, 255}));
  // Distances use premultiplied values, so a grey of alpha 0 counts as fully transparent and
  // matches entry 3 exactly.
  EXPECT_EQ(p.Convert(StraightRGBA8{9, 9, 9, 0}), Color(PremulRGBA8{0, 0, 0, 0}));
  // Alpha 20 premultiplies to 20 in all four channels, close to the transparent entry. Opaque
  // black is 235 away in alpha alone.
  EXPECT_EQ(p.Convert(Alpha8{20}), Color(PremulRGBA8{0, 0, 0, 0}));
  // An empty palette has nothing to choose from and hands the colour back unchanged, kind
  // included.
  EXPECT_EQ(Palette().Convert(Gray8{5}), Color(Gray8{5}));
}

TEST(PalettedImage, AtGivesTheEntryOfItsKind) {
  auto im = PalettedImage::Make(Rect(0, 0, 3, 1));
  im->palette = MixedPalette(6);
  const uint8_t index[3] = {0, 4, 5};
  std::memcpy(im->Pix(), index, 3);
  // Entry 0 is (0, 5, 0) with the first straight alpha, 128. Entry 4 is 4 * 37 = 148, 4 * 11 + 5 =
  // 49 and 4, past the reach of the alphas.
  EXPECT_EQ(im->At(0, 0), Color(StraightRGBA8{0, 5, 0, 128}));
  EXPECT_EQ(im->At(1, 0), Color(PremulRGBA8{148, 49, 4, 255}));
  EXPECT_EQ(im->At(2, 0), Color(PremulRGBA8{0, 0, 0, 0}));
  EXPECT_EQ(im->At(-1, 0), im->At(0, 0));
  EXPECT_EQ(im->Opaque(), false);
  // Every pixel now uses the opaque entry 4 while the palette still holds translucent ones, so
  // Opaque has to judge the entries in use and not the whole palette.
  std::memset(im->Pix(), 4, 3);
  EXPECT_EQ(im->Opaque(), true);
}

// ---- Row kernels ----

// An image of some kind and reading, its storage filled with random samples.
struct KindCase {
  std::string name;
  std::function<std::unique_ptr<Image>(Rectangle, std::mt19937&)> make;
};

template <class Im>
void FillPacked(Im& im, std::mt19937& rng) {
  Rectangle b = im.Bounds();
  for (int64_t y = b.Min.Y; y < b.Max.Y; ++y) {
    uint8_t* p = im.Row(y);
    // Only the pixel bytes of a row are written, reached through Row, so the stride may be larger
    // than the width.
    for (int64_t i = 0; i < b.Width() * Im::kBytesPerPixel; ++i) p[i] = uint8_t(rng());
  }
}

// Alpha 255 and 0 are made common so that the opaque and transparent branches run.
template <class Im>
void FillWithExtremeAlphas(Im& im, std::mt19937& rng) {
  FillPacked(im, rng);
  constexpr int n = Im::kBytesPerPixel / 4;  // bytes of the alpha channel
  Rectangle b = im.Bounds();
  for (int64_t y = b.Min.Y; y < b.Max.Y; ++y) {
    for (int64_t x = 0; x < b.Width(); ++x) {
      const uint32_t r = rng() % 4;
      // The alpha is the last n bytes of a pixel: for 8-byte pixels n is 2 and pixel 0 has it at
      // offset 6. Of the four values of r, 0 clears the alpha, 1 sets it to the maximum, and 2 and
      // 3 keep the random one. Premultiplied colours may thus exceed their alpha, and the kernels
      // must agree on those too.
      if (r < 2) std::memset(im.Row(y) + (x + 1) * Im::kBytesPerPixel - n, r ? 0xff : 0, n);
    }
  }
}

// Naming Im in the call fixes the type of fill, which lets the compiler pick the right instance of
// a fill template passed by name.
template <class Im>
KindCase Packed(const char* name, void (*fill)(Im&, std::mt19937&)) {
  // The lambda spells out its return type because Make gives a pointer to the concrete image,
  // while KindCase needs one to the base Image.
  return {name, [fill](Rectangle r, std::mt19937& rng) -> std::unique_ptr<Image> {
            auto im = Im::Make(r);
            fill(*im, rng);
            return im;
          }};
}

std::vector<KindCase> EveryKind() {
  std::vector<KindCase> kinds = {
      Packed<PremulRGBA8Image>("PremulRGBA8", FillWithExtremeAlphas),
      Packed<PremulRGBA16Image>("PremulRGBA16", FillWithExtremeAlphas),
      Packed<StraightRGBA8Image>("StraightRGBA8", FillWithExtremeAlphas),
      Packed<StraightRGBA16Image>("StraightRGBA16", FillWithExtremeAlphas),
      Packed<Gray8Image>("Gray8", FillPacked),
      Packed<Gray16Image>("Gray16", FillPacked),
  };
  for (CmykSamples samples : {CmykSamples::kCmyk, CmykSamples::kInverted, CmykSamples::kYcck}) {
    kinds.push_back({"CMYK8 samples " + std::to_string(int(samples)),
                     [samples](Rectangle r, std::mt19937& rng) -> std::unique_ptr<Image> {
                       auto im = CMYK8Image::Make(r);
                       FillPacked(*im, rng);
                       im->SetSamples(samples);
                       return im;
                     }});
  }
  // With 256 entries every byte value is a usable index; the six-entry palette covers a short
  // table. Indices are drawn modulo the size, so they stay within the palette.
  for (size_t size : {6, 256}) {
    kinds.push_back({"Paletted " + std::to_string(size),
                     [size](Rectangle r, std::mt19937& rng) -> std::unique_ptr<Image> {
                       auto im = PalettedImage::Make(r);
                       im->palette = MixedPalette(size);
                       for (int64_t y = r.Min.Y; y < r.Max.Y; ++y)
                         for (int64_t x = 0; x < r.Width(); ++x)
                           im->Row(y)[x] = uint8_t(rng() % size);
                       return im;
                     }});
  }
  for (PlaneColors colors : {PlaneColors::kYCbCr, PlaneColors::kRGB}) {
    for (SubsampleRatio ratio :
         {SubsampleRatio::k444, SubsampleRatio::k422, SubsampleRatio::k420, SubsampleRatio::k440,
          SubsampleRatio::k411, SubsampleRatio::k410}) {
      kinds.push_back(
          {"Planar colors " + std::to_string(int(colors)) + " ratio " + std::to_string(int(ratio)),
           [colors, ratio](Rectangle r, std::mt19937& rng) -> std::unique_ptr<Image> {
             auto im = PlanarImage::Make(r, ratio);
             for (int64_t i = 0; i < r.Height() * im->YStride(); ++i) im->Y()[i] = uint8_t(rng());
             const int vs = ChromaBlockHeight(ratio);
             // Counts block rows from the first touched to the last, both included. Rows 7 to 9
             // with blocks two high lie in block rows 3 and 4: 9 / 2 - 7 / 2 + 1 = 2, although
             // three rows divided by two would give 1.
             const int64_t cn = im->CStride() * ((r.Max.Y - 1) / vs - r.Min.Y / vs + 1);
             for (int64_t i = 0; i < cn; ++i)
               im->Cb()[i] = uint8_t(rng()), im->Cr()[i] = uint8_t(rng());
             im->SetColors(colors);
             return im;
           }});
    }
  }
  return kinds;
}

// Every instruction set's kernels give the scalar form's bytes, and the scalar form gives
// those of At plus the conversion, pixel by pixel; so does the machine's own choice.
TEST(RowKernels, EveryFormMatchesScalarAndThePerPixelDefinition) {
  const RowKernels scalar = ChooseRowKernelsFor(Isa::kScalar);
  std::mt19937 rng(7);
  // Narrow rows for the edges, wide ones (odd starts, negative x) for the vector groups.
  const Rectangle rects[] = {Rect(0, 0, 7, 5),     Rect(3, 2, 12, 9),  Rect(-5, -3, 4, 2),
                             Rect(-37, -3, 70, 4), Rect(5, 1, 106, 4), Rect(0, 0, 1, 3),
                             Rect(-1, 0, 0, 2),    Rect(9, 7, 42, 10)};
  for (const KindCase& kind : EveryKind()) {
    for (const Rectangle& r : rects) {
      auto im = kind.make(r, rng);
      ASSERT_TRUE(im) << kind.name;
      // Each buffer is exactly one output row of four bytes per pixel, whatever the source format.
      std::vector<uint8_t> ref(size_t(r.Width()) * 4), got(ref.size()), want(ref.size());
      for (int64_t y = r.Min.Y; y < r.Max.Y; ++y) {
        ReferenceRowToStraightRGBA8(*im, y, ref.data());
        im->RowToStraightRGBA8With(scalar, y, want.data());
        // The scalar form is checked against the reference first, so a later mismatch points at
        // the instruction set and not at the shared definition.
        ASSERT_EQ(want, ref) << kind.name << " scalar, row " << y;
        for (Isa isa : IsasHere()) {
          im->RowToStraightRGBA8With(ChooseRowKernelsFor(isa), y, got.data());
          ASSERT_EQ(got, want) << kind.name << " " << IsaName(isa) << ", row " << y;
        }
        im->RowToStraightRGBA8(y, got.data());
        ASSERT_EQ(got, ref) << kind.name << " this machine, row " << y;
      }
    }
  }
}

// Checks each row of `im` in every form against `want`, the expected colour of pixel x in row y.
template <class Want>
void ExpectEveryForm(const Image& im, const char* what, Want want) {
  // The expected bytes are worked out once for the whole image and reused for each instruction
  // set, since the per-pixel conversion is the slow part.
  const Rectangle b = im.Bounds();
  const size_t row_bytes = size_t(b.Width()) * 4;
  std::vector<uint8_t> expected(row_bytes * size_t(b.Height())), row(row_bytes);
  uint8_t* e = expected.data();
  for (int64_t y = b.Min.Y; y < b.Max.Y; ++y) {
    for (int64_t x = b.Min.X; x < b.Max.X; ++x, e += 4) {
      const StraightRGBA8 c = want(x, y);
      e[0] = c.R, e[1] = c.G, e[2] = c.B, e[3] = c.A;
    }
  }
  for (Isa isa : IsasHere()) {
    const RowKernels kernels = ChooseRowKernelsFor(isa);
    for (int64_t y = b.Min.Y; y < b.Max.Y; ++y) {
      im.RowToStraightRGBA8With(kernels, y, row.data());
      const uint8_t* w = expected.data() + row_bytes * size_t(y - b.Min.Y);
      if (std::memcmp(row.data(), w, row_bytes) == 0) continue;
      // Runs only after memcmp found a difference, so a mismatch exists. Byte i belongs to pixel i
      // / 4: byte 10 is the blue of the third pixel.
      const size_t i = size_t(std::mismatch(row.begin(), row.end(), w).first - row.begin());
      // FAIL returns from this function only, so the calling test carries on with its next image.
      FAIL() << what << " " << IsaName(isa) << " at " << b.Min.X + int64_t(i / 4) << ", " << y;
    }
  }
}

// Every (Y, Cb, Cr), alone and as the first three bytes of Y'CbCr plus black, and every
// (channel, K) of CMYK, stored plainly or inverted, in every form against the colour readings.
TEST(RowKernels, EveryYCbCrAndCmykValueInEveryForm) {
  // Y runs along x and Cb along y, with one Cr per pass, so 256 passes cover all 2^24 triples. The
  // ratio must be k444 for each pixel to have chroma of its own.
  auto ycc = PlanarImage::Make(Rect(0, 0, 256, 256), SubsampleRatio::k444);
  auto ycck = CMYK8Image::Make(Rect(0, 0, 256, 256));
  ycck->SetSamples(CmykSamples::kYcck);
  for (int cr = 0; cr < 256; ++cr) {
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < 256; ++x) {
        ycc->Y()[ycc->YOffset(x, y)] = uint8_t(x);
        ycc->Cb()[ycc->COffset(x, y)] = uint8_t(y);
        ycc->Cr()[ycc->COffset(x, y)] = uint8_t(cr);
        // The fourth byte wraps modulo 256 to vary black along with the colour. For x 100, y 50
        // and cr 10 the sum is 760, stored as 248 and read as K = 255 - 248 = 7.
        const uint8_t px[4] = {uint8_t(x), uint8_t(y), uint8_t(cr), uint8_t(x * 7 + y + cr)};
        std::memcpy(ycck->Row(y) + 4 * x, px, 4);
      }
    }
    ExpectEveryForm(*ycc, "Y'CbCr", [&](int64_t x, int64_t y) {
      return ToStraightRGBA8(YCbCr8{uint8_t(x), uint8_t(y), uint8_t(cr)});
    });
    ExpectEveryForm(*ycck, "Y'CbCr plus black", [&](int64_t x, int64_t y) {
      const StraightRGBA8 rgb = ToStraightRGBA8(YCbCr8{uint8_t(x), uint8_t(y), uint8_t(cr)});
      return ToStraightRGBA8(CMYK8{rgb.R, rgb.G, rgb.B, uint8_t(255 - uint8_t(x * 7 + y + cr))});
    });
  }

  auto cmyk = CMYK8Image::Make(Rect(0, 0, 256, 256));
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      // Each of the three ink formulas takes every byte value once as x runs from 0 to 255, and y
      // supplies K, so a single image pairs every channel value with every K.
      const uint8_t px[4] = {uint8_t(x), uint8_t(255 - x), uint8_t(x ^ 0x5A), uint8_t(y)};
      std::memcpy(cmyk->Row(y) + 4 * x, px, 4);
    }
  }
  for (CmykSamples samples : {CmykSamples::kCmyk, CmykSamples::kInverted}) {
    cmyk->SetSamples(samples);
    // Exclusive-or with 0xff equals 255 minus the byte, and with 0 leaves it alone, so one
    // expression serves both readings.
    const uint8_t flip = samples == CmykSamples::kCmyk ? 0 : 0xff;
    ExpectEveryForm(*cmyk, "CMYK", [&](int64_t x, int64_t y) {
      const uint8_t* p = cmyk->Row(y) + 4 * x;
      return ToStraightRGBA8(CMYK8{uint8_t(p[0] ^ flip), uint8_t(p[1] ^ flip), uint8_t(p[2] ^ flip),
                                   uint8_t(p[3] ^ flip)});
    });
  }
}

TEST(Images, OpaqueAnswers) {
  auto a = StraightRGBA8Image::Make(Rect(0, 0, 2, 1));
  std::memset(a->Pix(), 0xff, 8);
  EXPECT_EQ(a->Opaque(), true);
  // Byte 7 is the alpha of the second pixel, so a single value one below the maximum, in the last
  // pixel, is enough to make the image not opaque.
  a->Row(0)[7] = 0xfe;
  EXPECT_EQ(a->Opaque(), false);
  EXPECT_EQ(Gray8Image::Make(Rect(0, 0, 1, 1))->Opaque(), true);
}

TEST(Images, HugeSizesFailInsteadOfCrashing) {
  // Eight bytes for each of 2^70 pixels is 2^73, beyond 64 bits. Make must return null rather than
  // allocate a wrapped size.
  EXPECT_EQ(PremulRGBA16Image::Make(Rect(0, 0, int64_t(1) << 40, int64_t(1) << 30)), nullptr);
  // 2^62 * 4 is exactly 2^64, which wraps to 0 in 64 bits and would look like a tiny request if
  // the product were not checked.
  EXPECT_EQ(Gray8Image::Make(Rect(0, 0, int64_t(1) << 62, 4)), nullptr);
}

// A reader of the whole picture gives rows back as it goes: the rows below the point it has
// reached, chroma rows shared with them included, keep their colours to the last row; and the
// count of memory in use falls by what went back.
TEST(Images, RowsGivenBackLeaveTheRestIntact) {
  const Rectangle r = Rect(0, 3, 1501, 3003);  // an odd width, a start off the chroma grid
  std::vector<std::unique_ptr<Image>> images;
  for (SubsampleRatio ratio :
       {SubsampleRatio::k444, SubsampleRatio::k420, SubsampleRatio::k410, SubsampleRatio::k440}) {
    auto im = PlanarImage::Make(r, ratio);
    ASSERT_NE(im, nullptr);
    std::mt19937 rng{unsigned(ratio)};
    for (uint8_t* plane : {im->Y(), im->Cb(), im->Cr()}) {
      // The chroma count is for blocks two rows high: rows 3 to 3002 touch 3002 / 2 - 3 / 2 + 1 =
      // 1501 block rows. A larger count would run past those planes.
      const size_t n = plane == im->Y() ? size_t(im->YStride()) * 3000
                                        : size_t(im->CStride()) * (3002 / 2 - 3 / 2 + 1);
      for (size_t i = 0; i < n; ++i) plane[i] = uint8_t(rng());
    }
    images.push_back(std::move(im));
  }
  auto rgba = StraightRGBA8Image::Make(r);
  for (int64_t y = r.Min.Y; y < r.Max.Y; ++y) {
    for (int64_t x = 0; x < 1501 * 4; ++x) rgba->Row(y)[x] = uint8_t(x * 7 + y);
  }
  images.push_back(std::move(rgba));
  for (auto& im : images) {
    // All rows are read and kept before any is released, since they are the expected values for
    // the second pass.
    std::vector<std::vector<uint8_t>> rows;
    for (int64_t y = r.Min.Y; y < r.Max.Y; ++y) {
      rows.emplace_back(1501 * 4);
      im->RowToStraightRGBA8(y, rows.back().data());
    }
    const uint64_t before = BuffersInUse();
    std::vector<uint8_t> row(1501 * 4);
    for (int64_t y = r.Min.Y; y < r.Max.Y; ++y) {
      im->RowToStraightRGBA8(y, row.data());
      ASSERT_EQ(row, rows[size_t(y - r.Min.Y)]) << "row " << y;
      // Releases everything through row y, once it has been read. With k420, rows 4 and 5 share
      // chroma row 2, so the call after row 4 must leave that chroma row in place for row 5.
      im->ReleaseRowsAbove(y + 1);
    }
    // The images are still alive here, so the drop comes from released rows and not from
    // destruction. The bound of 4 MiB fits the smallest case, k410, whose Y plane alone has 1501 *
    // 3000 = 4503000 samples.
    EXPECT_LT(BuffersInUse(), before - (uint64_t{4} << 20));
  }
}

}  // namespace
}  // namespace tp
