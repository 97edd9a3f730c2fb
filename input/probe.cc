/*
 * Reads a picture's size and sample layout from its leading bytes, without touching pixel data.
 * ProbeImage matches the signature, then hands the same stream to one probe per format. Each probe
 * starts again at the first byte of the file and walks forward only: PNG has its header at a fixed
 * place, while GIF and JPEG step over length-prefixed blocks until the one giving the size.
 * Failures are worded through the format's own failure object.
 */
#include "input/probe.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/endian.h"
#include "common/png_format.h"
#include "input/decode.h"
#include "input/gif/gif_texts.h"
#include "input/input_texts.h"
#include "input/jpeg/jpeg_texts.h"
#include "input/lookahead.h"
#include "input/png/png_texts.h"

namespace tp {
namespace {

// The probe's own word for a header it cannot make sense of; no conversion prints it.
constexpr char kBadHeader[] = "header";

// The signature, then the IHDR chunk, which must come first.
Result<PictureHeader> ProbePng(LookaheadStream& in) {
  // Signature, then the chunk's length and type, then its 13 data bytes, so the data starts at
  // b[16]; the CRC is neither read nor checked.
  std::array<uint8_t, 8 + 8 + 13> b;
  if (auto st = in.ReadFull(b); !st) return png::kPngFailure.Wrap(st.error());
  if (LoadBe32(&b[8]) != 13 || std::memcmp(&b[12], "IHDR", 4) != 0) {
    return png::kPngFailure.Invalid(kBadHeader);
  }
  PictureHeader h{.format = "png", .width = LoadBe32(&b[16]), .height = LoadBe32(&b[20])};
  h.bits = b[24];
  // A zero marks colour types 1 and 5, which PNG does not define. A palette image (type 3) counts
  // as one channel, since its pixels are stored as indexes.
  static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
  const uint8_t type = b[25];
  if (type > 6 || kChannels[type] == 0) return png::kPngFailure.Invalid(kBadHeader);
  h.channels = kChannels[type];
  h.interlaced = b[28] == 1;
  return h;
}

// The screen descriptor and its colour table, then blocks up to the first image descriptor.
Status SkipSubBlocks(LookaheadStream& in) {
  // Each sub-block starts with its length, 1 to 255; a zero length ends the chain.
  for (;;) {
    auto n = in.ReadByte();
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto st = in.Skip(*n); !st) return st;
  }
}

// The top bit says a table is present and the low three bits give its size: flags 0xF7 give 3 << 8
// = 768 bytes, or 256 RGB entries.
uint64_t ColorTableBytes(uint8_t flags) { return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0; }

Result<PictureHeader> ProbeGif(LookaheadStream& in) {
  std::array<uint8_t, 13> s;
  if (auto st = in.ReadFull(s); !st) return gif::kGifFailure.Wrap(st.error(), gif::kReadingHeader);
  if (auto st = in.Skip(ColorTableBytes(s[10])); !st) return gif::kGifFailure.Wrap(st.error());
  for (;;) {
    auto block = in.ReadByte();
    if (!block) return gif::kGifFailure.Wrap(block.error());
    if (*block == 0x21) {  // an extension: its label, then sub-blocks
      if (auto st = in.Skip(1); !st) return gif::kGifFailure.Wrap(st.error());
      if (auto st = SkipSubBlocks(in); !st) return gif::kGifFailure.Wrap(st.error());
      continue;
    }
    if (*block != 0x2C) return gif::kGifFailure.Invalid(gif::kMissingImageData);
    // Left, top, width and height, two little-endian bytes each, then the flags byte.
    std::array<uint8_t, 9> d;
    if (auto st = in.ReadFull(d); !st) return gif::kGifFailure.Wrap(st.error());
    PictureHeader h{.format = "gif", .width = LoadLe16(&d[4]), .height = LoadLe16(&d[6])};
    h.interlaced = d[8] & 0x40;
    return h;
  }
}

// Segments up to the frame header (SOF0, SOF1 or SOF2); any other frame kind is refused.
Result<PictureHeader> ReadJpegFrame(LookaheadStream& in, uint8_t marker, int n) {
  if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2) {
    return jpeg::kJpegFailure.Unsupported(jpeg::kUnknownMarker);
  }
  std::array<uint8_t, 6 + 3 * 4> b{};
  // Six fixed bytes plus three per component, for one to four components. Checking before the read
  // keeps n within b.
  if (n < 6 + 3 || n > static_cast<int>(b.size())) {
    return jpeg::kJpegFailure.Unsupported(jpeg::kNumberOfComponents);
  }
  if (auto st = in.ReadFull(std::span(b).first(static_cast<size_t>(n))); !st) {
    return jpeg::kJpegFailure.Wrap(st.error());
  }
  if (b[0] != 8) return jpeg::kJpegFailure.Unsupported(jpeg::kPrecision);
  PictureHeader h{.format = "jpeg", .width = LoadBe16(&b[3]), .height = LoadBe16(&b[1])};
  h.channels = b[5];
  // The component count must agree with the segment length: three components need n = 15. This
  // also holds the count to four at most, so the loop below stays inside b.
  if (h.channels < 1 || 6 + 3 * h.channels != n)
    return jpeg::kJpegFailure.Invalid(jpeg::kSofWrongLength);
  h.progressive = marker == 0xC2;
  // The largest sampling factors set the MCU: factors 0x22, 0x11, 0x11 give 16 x 16 pixels.
  for (int i = 0; i < h.channels && h.channels > 1; ++i) {
    h.block_w = std::max(h.block_w, 8 * (b[7 + 3 * i] >> 4));
    h.block_h = std::max(h.block_h, 8 * (b[7 + 3 * i] & 15));
  }
  // With a single component the scan is not interleaved, so its unit is one 8 x 8 block whatever
  // the sampling factors say.
  if (h.channels == 1) h.block_w = h.block_h = 8;
  return h;
}

Result<PictureHeader> ProbeJpeg(LookaheadStream& in) {
  if (auto st = in.Skip(2); !st) return jpeg::kJpegFailure.Wrap(st.error());
  for (;;) {
    auto b = in.ReadByte();
    if (!b) return jpeg::kJpegFailure.Wrap(b.error());
    if (*b != 0xFF) continue;
    auto m = in.ReadByte();
    while (m && *m == 0xFF) m = in.ReadByte();
    if (!m) return jpeg::kJpegFailure.Wrap(m.error());
    const uint8_t marker = *m;
    // A stuffed zero and the restart markers carry no length field, so reading one here would lose
    // the segment boundaries.
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    // End of image or start of scan before any frame header: no size can follow.
    if (marker == 0xD9 || marker == 0xDA) return jpeg::kJpegFailure.Invalid(kBadHeader);
    std::array<uint8_t, 2> len;
    if (auto st = in.ReadFull(len); !st) return jpeg::kJpegFailure.Wrap(st.error());
    // The stored length counts its own two bytes.
    const int n = (len[0] << 8 | len[1]) - 2;
    if (n < 0) return jpeg::kJpegFailure.Invalid(jpeg::kShortSegmentLength);
    // C4, C8 and CC lie in the frame marker range but are not frame headers, so they are skipped
    // like other segments.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      return ReadJpegFrame(in, marker, n);
    }
    if (auto st = in.Skip(static_cast<uint64_t>(n)); !st)
      return jpeg::kJpegFailure.Wrap(st.error());
  }
}

}  // namespace

Result<PictureHeader> ProbeImage(ByteSource& src) {
  LookaheadStream in(src);
  using Probe = Result<PictureHeader> (*)(LookaheadStream&);
  const ImageFormat* f = FormatAt(in);
  if (!f) return kImageFailure.Invalid(kUnknownFormat, Error::Kind::kUnknownFormat);
  // Any name other than "png" or "gif" goes to the JPEG probe, so a new format needs its own case
  // here.
  const Probe probe = f->name == "png" ? ProbePng : f->name == "gif" ? ProbeGif : ProbeJpeg;
  auto header = probe(in);
  if (header) header->format = f->name;
  return header;
}

}  // namespace tp
