#pragma once

#include <cstdint>

#include "common/cpu.h"
#include "imagemodel/color.h"

namespace tp {

// The row kernels of the image kinds: each writes pixels as StraightRGBA8 bytes R, G, B, A,
// exactly the bytes of the colour reading plus the conversion for every pixel (NOTES.md has
// the integer formulas). Every instruction set's table gives the same bytes.
struct RowKernels {
  // n pixels stored one after another, as the interleaved image kinds keep them (16-bit
  // channels big-endian).
  using Packed = void (*)(const uint8_t* p, int64_t n, uint8_t* out);
  Packed gray8, gray16, premul8, premul16, straight8, straight16;
  // Four bytes per pixel that give 255 - C, 255 - M, 255 - Y, 255 - K once xor-ed with
  // `flip`: 0xff for C, M, Y, K samples, 0 for samples stored inverted.
  void (*cmyk)(const uint8_t* p, int64_t n, uint8_t flip, uint8_t* out);
  // Four bytes per pixel: Y', Cb, Cr, whose red, green and blue are C, M and Y, and 255 - K.
  Packed ycck;
  // Pixels x0 .. x1 - 1 of a row of three planes: a[x - x0] is the pixel's own sample, b and c
  // hold one sample per hs pixels, the pixel's at index x / hs - cbase (C++'s division toward
  // zero, so a block may straddle x = 0). Indexed by ChromaIndex(hs).
  using Planar = void (*)(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t x0,
                          int64_t x1, int64_t cbase, uint8_t* out);
  Planar ycbcr[3];  // the planes read as Y'CbCr
  Planar rgb[3];    // the planes read as red, green, blue
  // n 8-bit indices into 256 entries that are already StraightRGBA8.
  void (*paletted)(const uint8_t* index, int64_t n, const StraightRGBA8* entries, uint8_t* out);
};

// Position of the kernels for hs = 1, 2, 4 pixels per chroma sample in RowKernels::ycbcr/rgb.
constexpr int ChromaIndex(int hs) { return hs == 1 ? 0 : hs == 2 ? 1 : 2; }

// The kernels for an instruction set: its own forms where this build has them, the next set
// below it otherwise, down to the scalar forms, which build anywhere.
RowKernels ChooseRowKernelsFor(Isa isa);

// The forms for this machine, chosen once.
const RowKernels& RowKernelsForMachine();

// Each instruction set's table; ChooseRowKernelsFor calls only those built here.
RowKernels RowKernelsScalar();
RowKernels RowKernelsSse2();

}  // namespace tp
