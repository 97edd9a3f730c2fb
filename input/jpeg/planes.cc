#include <cstring>

#include "input/jpeg/decoder.h"
#include "input/jpeg/idct.h"

namespace tp::jpeg {
namespace {

SubsampleRatio RatioOf(const Component& luma, const Component& chroma) {
  const int h = luma.h / chroma.h, v = luma.v / chroma.v;
  if (h == 1) return v == 1 ? SubsampleRatio::k444 : SubsampleRatio::k440;
  if (h == 2) return v == 1 ? SubsampleRatio::k422 : SubsampleRatio::k420;
  return v == 1 ? SubsampleRatio::k411 : SubsampleRatio::k410;
}

// The 8-bit value of one channel of the Y'CbCr reading: v >> 16 clamped to 0..255.
inline uint8_t Channel8(int32_t v) {
  if (static_cast<uint32_t>(v) < (1u << 24)) return static_cast<uint8_t>(v >> 16);
  return v < 0 ? 0 : 255;
}

}  // namespace

Layout Decoder::ChooseLayout() const {
  if (ncomp_ == 1) return Layout::kGray;
  if (ncomp_ == 4) return Layout::kFour;
  if (jfif_) return Layout::kYCbCr;
  if (adobe_ && adobe_transform_ == 0) return Layout::kRGB;
  if (comp_[0].id == 'R' && comp_[1].id == 'G' && comp_[2].id == 'B') return Layout::kRGB;
  return Layout::kYCbCr;
}

Status Decoder::AllocateImage() {
  const Rectangle bounds = Rect(0, 0, width_, height_);
  // Whole MCUs are written, so the storage is padded out to them.
  const int64_t aw = mcus_x_ * 8 * hmax_, ah = mcus_y_ * 8 * vmax_;
  layout_ = ChooseLayout();
  switch (layout_) {
    case Layout::kGray: {
      auto im = Gray8Image::Make(bounds, aw, ah);
      if (!im) break;
      target_[0] = {im->Pix(), im->Stride(), 1, 1, 1, false};
      image_ = std::move(im);
      break;
    }
    case Layout::kYCbCr: {
      auto im = YCbCr8Image::Make(bounds, RatioOf(comp_[0], comp_[1]), aw, ah);
      if (!im) break;
      target_[0] = {im->Y(), im->YStride(), 1, 1, 1, false};
      target_[1] = {im->Cb(), im->CStride(), 1, 1, 1, false};
      target_[2] = {im->Cr(), im->CStride(), 1, 1, 1, false};
      image_ = std::move(im);
      break;
    }
    case Layout::kRGB: {
      auto im = PremulRGBA8Image::Make(bounds, aw, ah);
      if (!im) break;
      for (int i = 0; i < 3; ++i) {
        target_[i] = {im->Pix() + i,      im->Stride(),       4,
                      hmax_ / comp_[i].h, vmax_ / comp_[i].v, i == 0};
      }
      image_ = std::move(im);
      break;
    }
    case Layout::kFour: {
      // Raw samples first; the colour transform is known for sure only at the end.
      auto im = CMYK8Image::Make(bounds, aw, ah);
      if (!im) break;
      for (int i = 0; i < 4; ++i) {
        target_[i] = {im->Pix() + i,      im->Stride(),       4,
                      hmax_ / comp_[i].h, vmax_ / comp_[i].v, false};
      }
      image_ = std::move(im);
      break;
    }
  }
  if (!image_) return TooLarge();
  return {};
}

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
  for (int r = 0; r < 8; ++r) {
    for (int dy = 0; dy < vs; ++dy) {
      uint8_t* p = t.base + (y0 + r * vs + dy) * t.stride + x0 * step;
      for (int c = 0; c < 8; ++c) {
        for (int dx = 0; dx < hs; ++dx, p += step) {
          p[0] = s[8 * r + c];
          if (t.set_alpha) p[3] = 255;
        }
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
    for (int64_t x = 0; x < w; ++x, p += t.step) {
      p[0] = 0;
      if (t.set_alpha) p[3] = 255;
    }
  }
}

Result<std::unique_ptr<Image>> Decoder::Finish() {
  if (ncomp_ == 4 && !adobe_) {
    return Unsupported("unknown color model: 4-component JPEG doesn't have Adobe APP14 metadata");
  }
  if (progressive_) {
    if (auto st = AssembleProgressive(); !st) return std::unexpected(st.error());
  } else {
    for (int i = 0; i < ncomp_; ++i) {
      if (!comp_[i].written) FillUnwritten(i);
    }
  }

  const Rectangle bounds = Rect(0, 0, width_, height_);
  const Layout want = ChooseLayout();
  if (layout_ == Layout::kFour) {
    auto* im = static_cast<CMYK8Image*>(image_.get());
    for (int64_t y = 0; y < height_; ++y) {
      uint8_t* p = im->Row(y);
      if (adobe_transform_ == 0) {
        // Adobe CMYK is stored inverted.
        for (int64_t i = 0; i < 4 * int64_t{width_}; ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
        continue;
      }
      for (int64_t x = 0; x < width_; ++x, p += 4) {
        const int32_t yy = p[0] * 0x10101, cb = p[1] - 128, cr = p[2] - 128;
        p[0] = Channel8(yy + 91881 * cr);
        p[1] = Channel8(yy - 22554 * cb - 46802 * cr);
        p[2] = Channel8(yy + 116130 * cb);
        p[3] = static_cast<uint8_t>(255 - p[3]);
      }
    }
  } else if (layout_ == Layout::kYCbCr && want == Layout::kRGB) {
    // An APP0 or APP14 segment after the first scan changed the reading of the samples.
    auto* src = static_cast<YCbCr8Image*>(image_.get());
    auto dst = PremulRGBA8Image::Make(bounds);
    if (!dst) return TooLarge();
    for (int64_t y = 0; y < height_; ++y) {
      uint8_t* p = dst->Row(y);
      for (int64_t x = 0; x < width_; ++x, p += 4) {
        const int64_t c = src->COffset(x, y);
        p[0] = src->Y()[src->YOffset(x, y)];
        p[1] = src->Cb()[c];
        p[2] = src->Cr()[c];
        p[3] = 255;
      }
    }
    image_ = std::move(dst);
  } else if (layout_ == Layout::kRGB && want == Layout::kYCbCr) {
    auto* src = static_cast<PremulRGBA8Image*>(image_.get());
    const SubsampleRatio ratio = RatioOf(comp_[0], comp_[1]);
    const int hs = ChromaBlockWidth(ratio), vs = ChromaBlockHeight(ratio);
    auto dst = YCbCr8Image::Make(bounds, ratio);
    if (!dst) return TooLarge();
    for (int64_t y = 0; y < height_; ++y) {
      const uint8_t* p = src->Row(y);
      for (int64_t x = 0; x < width_; ++x, p += 4) {
        dst->Y()[dst->YOffset(x, y)] = p[0];
        if (x % hs == 0 && y % vs == 0) {
          const int64_t c = dst->COffset(x, y);
          dst->Cb()[c] = p[1];
          dst->Cr()[c] = p[2];
        }
      }
    }
    image_ = std::move(dst);
  }
  return std::move(image_);
}

}  // namespace tp::jpeg
