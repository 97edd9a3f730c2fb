#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "input/png/png.h"

namespace tp::png {

// What one call of an inflater did.
struct InflateStep {
  enum Status { kOk, kEnd, kCorrupt, kNoMemory, kInternal };
  Status status = kOk;
  size_t consumed = 0;  // input bytes taken
  size_t produced = 0;  // output bytes written
};

// A raw DEFLATE decompressor fed in pieces: the body of the zlib stream in the image data.
// IdatReader reads the zlib header and trailer itself, so each layer's failure keeps its text.
class Inflater {
 public:
  virtual ~Inflater() = default;

  // Decodes from `in` into `out`; may take input without producing output and the reverse.
  virtual InflateStep Run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n) = 0;
  // The offset a corrupt stream is reported at: input bytes the decoder has used.
  virtual uint64_t Offset() const = 0;
  // After the end: the Adler-32 of everything produced.
  virtual uint32_t Adler() const = 0;
  // After the end: the whole bytes taken in past the body, in stream order; returns how many
  // (at most 8).
  virtual size_t TakeBack(uint8_t* out) = 0;
};

// A ready inflater of the given kind, or null when its memory cannot be had.
std::unique_ptr<Inflater> NewInflater(PngInflater kind);

// The reader's own decoder (inflate_own.cc), and zlib's, the reference the tests hold it to.
std::unique_ptr<Inflater> NewOwnInflater();
std::unique_ptr<Inflater> NewZlibInflater();

}  // namespace tp::png
