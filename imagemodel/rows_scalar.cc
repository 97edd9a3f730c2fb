// The scalar row kernels: the forms every build has, and the ones the vector forms are held to.

#include <cstring>

#include "common/endian.h"
#include "imagemodel/rows.h"

namespace tp {
namespace {

inline void Put(uint8_t* out, StraightRGBA8 c) {
  out[0] = c.R, out[1] = c.G, out[2] = c.B, out[3] = c.A;
}

inline void PutOpaque(uint8_t* out, uint32_t r, uint32_t g, uint32_t b) {
  out[0] = uint8_t(r), out[1] = uint8_t(g), out[2] = uint8_t(b), out[3] = 255;
}

void Gray8Row(const uint8_t* p, int64_t n, uint8_t* out) {
  for (int64_t i = 0; i < n; ++i, out += 4) PutOpaque(out, p[i], p[i], p[i]);
}

// The first byte of a big-endian sample is its high byte, so 0x12ff becomes 0x12, cut and not
// rounded.
void Gray16Row(const uint8_t* p, int64_t n, uint8_t* out) {
  for (int64_t i = 0; i < n; ++i, out += 4) PutOpaque(out, p[2 * i], p[2 * i], p[2 * i]);
}

void Premul8Row(const uint8_t* p, int64_t n, uint8_t* out) {
  for (int64_t i = 0; i < n; ++i, p += 4, out += 4) {
    if (p[3] == 255) {
      PutOpaque(out, p[0], p[1], p[2]);
    } else {
      // Times 257 widens a byte to the full 16-bit range: 0x80 becomes 0x8080.
      Put(out, StraightFromPremultiplied(p[0] * 257u, p[1] * 257u, p[2] * 257u, p[3] * 257u));
    }
  }
}

void Premul16Row(const uint8_t* p, int64_t n, uint8_t* out) {
  for (int64_t i = 0; i < n; ++i, p += 8, out += 4) {
    Put(out,
        StraightFromPremultiplied(LoadBe16(p), LoadBe16(p + 2), LoadBe16(p + 4), LoadBe16(p + 6)));
  }
}

void Straight8Row(const uint8_t* p, int64_t n, uint8_t* out) { std::memcpy(out, p, size_t(n) * 4); }

void Straight16Row(const uint8_t* p, int64_t n, uint8_t* out) {
  for (int64_t i = 0; i < n; ++i, p += 8, out += 4) {
    // Premultiplying first matters at low alpha: red 0x4000 under alpha 1 becomes 0, where its
    // high byte alone would say 0x40.
    const RGBA64 c = StraightRGBA16{LoadBe16(p), LoadBe16(p + 2), LoadBe16(p + 4), LoadBe16(p + 6)}
                         .Premultiplied();
    Put(out, StraightFromPremultiplied(c.r, c.g, c.b, c.a));
  }
}

// The high byte of the CMYK8 reading's channel from ic = 255 - C and ik = 255 - K: exactly
// ((0xffff - C * 257) * (0xffff - K * 257) / 0xffff) >> 8 for every C and K (NOTES.md).
inline uint32_t CmykChannel8(uint32_t ic, uint32_t ik) { return (ic * ik * 33025) >> 23; }

void CmykRow(const uint8_t* p, int64_t n, uint8_t flip, uint8_t* out) {
  for (int64_t i = 0; i < n; ++i, p += 4, out += 4) {
    // With flip 0xff, a stored C of 200 becomes 55; inverted storage already holds 55, and flip 0
    // keeps it. At K = 0, ik is 255 and the channel comes out as 55.
    const uint32_t ik = p[3] ^ flip;
    PutOpaque(out, CmykChannel8(p[0] ^ flip, ik), CmykChannel8(p[1] ^ flip, ik),
              CmykChannel8(p[2] ^ flip, ik));
  }
}

void YcckRow(const uint8_t* p, int64_t n, uint8_t* out) {
  for (int64_t i = 0; i < n; ++i, p += 4, out += 4) {
    const RGB48 c = YCbCrToRGB16(p[0], p[1], p[2]);
    // The fourth byte is already 255 - K, so only the colour channels are inverted. Y' = 55 with
    // both chroma at 128 gives C = M = Y = 55, and a fourth byte of 255 then makes each output
    // 200.
    PutOpaque(out, CmykChannel8(255 - (c.r >> 8), p[3]), CmykChannel8(255 - (c.g >> 8), p[3]),
              CmykChannel8(255 - (c.b >> 8), p[3]));
  }
}

template <int hs>
void YCbCrRow(const uint8_t* yp, const uint8_t* cbp, const uint8_t* crp, int64_t x0, int64_t x1,
              int64_t cbase, uint8_t* out) {
  for (int64_t x = x0; x < x1; ++x, ++yp, out += 4) {
    // Luma steps with each pixel while chroma is indexed from a fixed start. For hs = 2 and cbase
    // = 0, x = -1, 0 and 1 all take sample 0; a right shift would send -1 to sample -1.
    const int64_t c = x / hs - cbase;
    const RGB48 v = YCbCrToRGB16(*yp, cbp[c], crp[c]);
    PutOpaque(out, v.r >> 8, v.g >> 8, v.b >> 8);
  }
}

template <int hs>
void RgbRow(const uint8_t* rp, const uint8_t* gp, const uint8_t* bp, int64_t x0, int64_t x1,
            int64_t cbase, uint8_t* out) {
  for (int64_t x = x0; x < x1; ++x, ++rp, out += 4) {
    const int64_t c = x / hs - cbase;
    PutOpaque(out, *rp, gp[c], bp[c]);
  }
}

// Any index byte is in range because entries holds 256 colours, so the palette's size is not
// needed here.
void PalettedRow(const uint8_t* index, int64_t n, const StraightRGBA8* entries, uint8_t* out) {
#pragma GCC unroll 4  // a quarter of the loop's own instructions per pixel
  for (int64_t i = 0; i < n; ++i) std::memcpy(out + 4 * i, &entries[index[i]], 4);
}

}  // namespace

// RowKernelsSse2 starts from this table and replaces some entries, so each pointer must be set
// here. The planar arrays follow ChromaIndex: 1, 2, then 4 pixels per sample.
RowKernels RowKernelsScalar() {
  return {
      .gray8 = Gray8Row,
      .gray16 = Gray16Row,
      .premul8 = Premul8Row,
      .premul16 = Premul16Row,
      .straight8 = Straight8Row,
      .straight16 = Straight16Row,
      .cmyk = CmykRow,
      .ycck = YcckRow,
      .ycbcr = {YCbCrRow<1>, YCbCrRow<2>, YCbCrRow<4>},
      .rgb = {RgbRow<1>, RgbRow<2>, RgbRow<4>},
      .paletted = PalettedRow,
  };
}

}  // namespace tp
