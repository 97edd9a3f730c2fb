/*
 * Allocates the picture's samples, writes decoded blocks into them and settles which colors they
 * stand for. AllocateImage fills target_, through which StoreBlock and FillUnwritten find every
 * sample, so it has to run before them. Sequential scans store blocks as they decode them, while a
 * progressive picture is allocated and stored only when Finish assembles it. Finish then labels
 * the colors and hands the image over.
 */
#include <cstring>

#include "input/jpeg/decoder.h"
#include "input/jpeg/idct.h"

namespace tp::jpeg {
namespace {

// ReadFrame's checks make both divisions exact and leave v at 1 or 2. Luma 4x2 over chroma 1x1
// gives h = 4, v = 2 and so k410.
SubsampleRatio RatioOf(const Component& luma, const Component& chroma) {
  const int h = luma.h / chroma.h, v = luma.v / chroma.v;
  if (h == 1) return v == 1 ? SubsampleRatio::k444 : SubsampleRatio::k440;
  if (h == 2) return v == 1 ? SubsampleRatio::k422 : SubsampleRatio::k420;
  return v == 1 ? SubsampleRatio::k411 : SubsampleRatio::k410;
}

}  // namespace

// The order of the tests is their priority: a JFIF marker outweighs an Adobe transform of 0, and
// component ids are consulted only after both.
PlaneColors Decoder::ThreeComponentColors() const {
  if (jfif_) return PlaneColors::kYCbCr;
  if (adobe_ && adobe_transform_ == 0) return PlaneColors::kRGB;
  if (comp_[0].id == 'R' && comp_[1].id == 'G' && comp_[2].id == 'B') return PlaneColors::kRGB;
  return PlaneColors::kYCbCr;
}

// The samples are stored as decoded; how they are read (Y'CbCr or RGB, Adobe's inverted CMYK
// or Y'CbCr plus black) is settled in Finish, once every marker has been seen.
Status Decoder::AllocateImage() {
  const Rectangle bounds = Rect(0, 0, width_, height_);
  // Whole MCUs are written, so the storage is padded out to them.
  const int64_t aw = mcus_x_ * 8 * hmax_, ah = mcus_y_ * 8 * vmax_;
  // A progressive file's samples replace its coefficients, whose store was checked.
  const StoreCheck check = progressive_ ? StoreCheck::kPlanned : StoreCheck::kHardLimit;
  // Each branch leaves image_ empty when Make fails, and the single test at the end reports it.
  // The targets are taken before im is moved from.
  if (ncomp_ == 1) {
    if (auto im = Gray8Image::Make(bounds, aw, ah, check)) {
      target_[0] = {im->Pix(), im->Stride(), 1, 1, 1};
      image_ = std::move(im);
    }
  } else if (ncomp_ == 3) {
    if (auto im = PlanarImage::Make(bounds, RatioOf(comp_[0], comp_[1]), aw, ah, check)) {
      target_[0] = {im->Y(), im->YStride(), 1, 1, 1};
      target_[1] = {im->Cb(), im->CStride(), 1, 1, 1};
      target_[2] = {im->Cr(), im->CStride(), 1, 1, 1};
      image_ = std::move(im);
    }
  } else if (auto im = CMYK8Image::Make(bounds, aw, ah, check)) {
    for (int i = 0; i < 4; ++i) {
      // CMYK pixels are interleaved, so component i starts at byte i and steps by 4. Components
      // smaller than the largest are repeated to full size.
      target_[i] = {im->Pix() + i, im->Stride(), 4, hmax_ / comp_[i].h, vmax_ / comp_[i].v};
    }
    image_ = std::move(im);
  }
  if (!image_) return kJpegFailure.TooLarge(kImageTooLarge);
  return {};
}

// bx and by count blocks of this component's own grid. With dc_only the caller vouches that every
// other coefficient is zero, as only coef[0] is read.
void Decoder::StoreBlock(int comp, int64_t bx, int64_t by, const int32_t* coef, bool dc_only) {
  const SampleTarget& t = target_[comp];
  const int32_t* q = quant_[comp_[comp].tq].data();
  if (t.step == 1) {
    uint8_t* dst = t.base + by * 8 * t.stride + bx * 8;
    if (dc_only) {
      InverseDctDcOnly(coef[0], q[0], dst, t.stride);
    } else {
      InverseDct(coef, q, dst, t.stride);
    }
    return;
  }
  uint8_t s[64];
  if (dc_only) {
    InverseDctDcOnly(coef[0], q[0], s, 8);
  } else {
    InverseDct(coef, q, s, 8);
  }
  const int hs = t.hs, vs = t.vs, step = t.step;
  const int64_t x0 = bx * 8 * hs, y0 = by * 8 * vs;
  // Each sample becomes hs by vs pixels. With both 2, the sample at r = 1, c = 2 fills rows y0 + 2
  // and y0 + 3 at pixels x0 + 4 and x0 + 5.
  for (int r = 0; r < 8; ++r) {
    for (int dy = 0; dy < vs; ++dy) {
      uint8_t* p = t.base + (y0 + r * vs + dy) * t.stride + x0 * step;
      for (int c = 0; c < 8; ++c) {
        for (int dx = 0; dx < hs; ++dx, p += step) *p = s[8 * r + c];
      }
    }
  }
}

// A component that no scan carried reads as sample 0 everywhere.
void Decoder::FillUnwritten(int comp) {
  const SampleTarget& t = target_[comp];
  const Component& c = comp_[comp];
  const int64_t w = c.blocks_w * 8 * t.hs, h = c.blocks_h * 8 * t.vs;
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* p = t.base + y * t.stride;
    if (t.step == 1) {
      std::memset(p, 0, static_cast<size_t>(w));
      continue;
    }
    // The bytes between belong to the other components, which may have been written, so the row
    // cannot be cleared whole.
    for (int64_t x = 0; x < w; ++x, p += t.step) *p = 0;
  }
}

Result<std::unique_ptr<Image>> Decoder::Finish() {
  // Tested only now because the Adobe segment may come anywhere before the end-of-image marker.
  if (ncomp_ == 4 && !adobe_) {
    return kJpegFailure.Unsupported(kFourComponentsWithoutAdobe);
  }
  if (progressive_) {
    if (auto st = AssembleProgressive(); !st) return std::unexpected(st.error());
  } else {
    for (int i = 0; i < ncomp_; ++i) {
      if (!comp_[i].written) FillUnwritten(i);
    }
  }

  if (ncomp_ == 3) {
    // The casts in both branches hold because AllocateImage chose the image class by the same
    // ncomp_.
    static_cast<PlanarImage*>(image_.get())->SetColors(ThreeComponentColors());
  } else if (ncomp_ == 4) {
    static_cast<CMYK8Image*>(image_.get())
        ->SetSamples(adobe_transform_ == 0 ? CmykSamples::kInverted : CmykSamples::kYcck);
  }
  return std::move(image_);
}

}  // namespace tp::jpeg
