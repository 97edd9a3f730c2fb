#pragma once

#include <cstdint>
#include <memory>

#include "common/png_format.h"
#include "imagemodel/image.h"

namespace tp::png {

// What one decoded row needs to know about the file's pixels.
struct SampleFormat {
  uint8_t color_type = 0;
  uint8_t depth = 0;
  bool has_key = false;
  uint16_t key[3] = {0, 0, 0};  // grey, or red, green, blue; grey below 8 bits already scaled
};

int Channels(uint8_t color_type);

// Bits per pixel of the stored samples.
inline int BitsPerPixel(const SampleFormat& f) { return Channels(f.color_type) * f.depth; }

// Multiplier that spreads a grey sample of `depth` bits over 0..255.
int GrayScale(uint8_t depth);

// Converts `n` stored pixels of one unfiltered row into the picture, writing pixel i at
// dst + i * step pixels. Returns the largest palette index seen (0 for other colour types).
using RowConverter = uint32_t (*)(const SampleFormat& f, const uint8_t* src, uint8_t* dst,
                                  int64_t n, int64_t step);

// The picture the reader fills: the image itself, plus direct access to its rows.
struct Picture {
  std::unique_ptr<Image> image;
  PalettedImage* paletted = nullptr;  // set for indexed-colour images
  uint8_t* pix = nullptr;
  int64_t stride = 0;
  int bytes_per_pixel = 0;
  RowConverter convert = nullptr;
};

// Chooses the image kind for the format and allocates it (memory left unfilled); the
// image is null when the memory cannot be had.
Picture MakePicture(const SampleFormat& f, int64_t width, int64_t height);

}  // namespace tp::png
