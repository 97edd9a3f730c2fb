#pragma once

// What a picture's header says about it, read without decoding any pixel: the format, the
// size of the picture (a GIF's first frame) and how its samples are laid out. For planning
// work around a conversion, such as how much memory it will need.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "common/io.h"

namespace tp {

struct PictureHeader {
  std::string_view format;  // a name from Formats(): "gif", "jpeg" or "png"
  uint32_t width = 0, height = 0;
  int channels = 1;              // samples per pixel as the file codes them
  int bits = 8;                  // bits per sample
  int block_w = 1, block_h = 1;  // JPEG: the MCU's size in pixels; 1 otherwise
  bool interlaced = false;       // PNG Adam7, GIF interlace
  bool progressive = false;      // JPEG
  // Held as a member, not left as tail padding: libc++ 16's std::expected keeps its has-value
  // flag in its value's tail padding, which copying a header into it overwrites.
  uint8_t unused[6] = {};
};
static_assert(sizeof(PictureHeader) == offsetof(PictureHeader, unused) + 6);

// Recognises the format by the leading bytes (as DecodeImage does) and reads as far as the
// header that gives the picture's size: PNG's IHDR, a GIF's first image descriptor, a JPEG's
// frame segment. "image: unknown format" when no signature matches; a header that breaks its
// format gives an invalid or unsupported error. Reads at most what the header needs.
Result<PictureHeader> ProbeImage(ByteSource& src);

}  // namespace tp
