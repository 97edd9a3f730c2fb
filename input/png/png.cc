/*
 * Decodes a PNG stream into an image in one forward pass. PngReader::Run checks the signature,
 * then takes chunks one at a time: Accepts tests each type against the current stage, and a Read
 * method handles it and the stage moves on. IHDR, PLTE and tRNS fill hdr_, format_ and palette_,
 * which ReadImageData needs complete when the first IDAT comes. It then inflates, unfilters and
 * converts row by row into picture_, whose image Run gives away after IEND.
 */
#include "input/png/png.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "common/buffer.h"
#include "common/pages.h"
#include "input/png/chunk_reader.h"
#include "input/png/idat_reader.h"
#include "input/png/pixels.h"
#include "input/png/png_limits.h"
#include "input/png/unfilter.h"

namespace tp {
namespace {

using namespace png;

constexpr PremulRGBA8 kOpaqueBlack{0, 0, 0, 255};

// IHDR, PLTE and tRNS are read whole into one buffer: 256 palette entries of 3 bytes at most.
constexpr size_t kSmallChunkBytes = 768;

// Which chunks may come next.
enum class Stage { kStart, kSeenIHDR, kSeenPLTE, kSeenTRNS, kSeenIDAT, kSeenIEND };

struct Header {
  int64_t width = 0;
  int64_t height = 0;
  uint8_t depth = 0;
  uint8_t color_type = 0;
  bool interlaced = false;
};

// Good for one stream: the stage only moves forward and Run moves the image out. The stream is
// held by reference and must outlive the reader.
class PngReader {
 public:
  PngReader(LookaheadStream& in, const PngReadOptions& options) : in_(in), options_(options) {}
  Result<std::unique_ptr<Image>> Run();

 private:
  bool Accepts(uint32_t type) const;
  Result<std::span<const uint8_t>> ReadSmallChunk(const ChunkHeader& h);
  Status ReadIhdr(const ChunkHeader& h);
  Status ReadPlte(const ChunkHeader& h);
  Status ReadTrns(const ChunkHeader& h);
  Status ReadImageData(const ChunkHeader& h);

  LookaheadStream& in_;
  PngReadOptions options_;
  Stage stage_ = Stage::kStart;
  Header hdr_;
  SampleFormat format_;
  // The indexed-colour palette: PLTE's entries, then opaque black as far as tRNS or the largest
  // pixel index reaches.
  Palette palette_;
  std::array<uint8_t, kSmallChunkBytes> small_;  // data of IHDR, PLTE and tRNS
  Picture picture_;
};

bool PngReader::Accepts(uint32_t type) const {
  switch (type) {
    case kIHDR:
      return stage_ == Stage::kStart;
    case kPLTE:
      return stage_ == Stage::kSeenIHDR;
    case kTRNS:
      // For indexed colour tRNS holds alphas for palette entries, so the palette must come first.
      // Truecolour may have a suggested PLTE before it or none; grey has no palette.
      if (hdr_.color_type == kIndexed) return stage_ == Stage::kSeenPLTE;
      if (hdr_.color_type == kTruecolor) {
        return stage_ == Stage::kSeenIHDR || stage_ == Stage::kSeenPLTE;
      }
      return stage_ == Stage::kSeenIHDR;
    case kIDAT:
      // Indexed pixels mean nothing without a palette, so there IDAT has to wait for PLTE. A
      // second IDAT is accepted here and skipped by Run.
      return (stage_ == Stage::kSeenIHDR && hdr_.color_type != kIndexed) ||
             stage_ == Stage::kSeenPLTE || stage_ == Stage::kSeenTRNS || stage_ == Stage::kSeenIDAT;
    case kIEND:
      return stage_ == Stage::kSeenIDAT;
    default:
      // Other chunk types pass at every stage, even before IHDR, and Run skips them.
      return true;
  }
}

// Callers have checked the length against the chunk's own limit (at most kSmallChunkBytes).
Result<std::span<const uint8_t>> PngReader::ReadSmallChunk(const ChunkHeader& h) {
  // The result views small_, so the next call overwrites it; each caller finishes with its data
  // first.
  std::span<uint8_t> data(small_.data(), h.length);
  if (auto s = in_.ReadFull(data); !s) return std::unexpected(s.error());
  return data;
}

bool ValidDepth(uint8_t color_type, uint8_t depth) {
  switch (color_type) {
    case kGray:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kIndexed:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kTruecolor:
    case kGrayAlpha:
    case kTruecolorAlpha:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

Status PngReader::ReadIhdr(const ChunkHeader& h) {
  if (h.length != kIhdrLength) return kPngFailure.Invalid(kBadIhdrLength);
  auto data = ReadSmallChunk(h);
  if (!data) return std::unexpected(data.error());
  const uint8_t* d = data->data();
  if (d[10] != 0) return kPngFailure.Unsupported(kCompressionMethod);
  if (d[11] != 0) return kPngFailure.Unsupported(kFilterMethod);
  if (d[12] > 1) return kPngFailure.Invalid(kInvalidInterlaceMethod);
  // A size with its top bit set turns negative here and is refused as non-positive.
  const int32_t w = int32_t(LoadBe32(d)), ht = int32_t(LoadBe32(d + 4));
  if (w < 1 || ht < 1) return kPngFailure.Invalid(kNonPositiveDimension);
  // Two positive 32-bit values multiply to less than 2^62, so the product itself cannot overflow.
  if (int64_t(w) * int64_t(ht) >= kMaxPixels) {
    return kPngFailure.TooLarge(kDimensionOverflow);
  }
  if (!ValidDepth(d[9], d[8])) {
    return kPngFailure.Unsupported(TextOf(kBitDepthColorType, d[8], d[9]));
  }
  hdr_ = Header{w, ht, d[8], d[9], d[12] == 1};
  format_.color_type = hdr_.color_type;
  format_.depth = hdr_.depth;
  // The CRC covers the chunk type and its data. It is checked last, so a bad field is reported
  // ahead of a bad checksum.
  return CheckCrc(in_, UpdateCrc(ChunkTypeCrc(h.type), *data));
}

Status PngReader::ReadPlte(const ChunkHeader& h) {
  const uint32_t k = h.length / 3;
  // A palette may not have more entries than the depth can index: at 2 bits, 4 entries or 12
  // bytes. At 8 and 16 bits the limit of 256 decides, which also keeps the data within small_.
  if (h.length % 3 != 0 || k < 1 || k > 256 || k > (1u << hdr_.depth)) {
    return kPngFailure.Invalid(kBadPlteLength);
  }
  auto data = ReadSmallChunk(h);
  if (!data) return std::unexpected(data.error());
  const uint8_t* d = data->data();
  switch (hdr_.color_type) {
    case kIndexed:
      palette_.Grow(k, kOpaqueBlack);
      for (uint32_t i = 0; i < k; ++i) palette_.Set(i, {d[3 * i], d[3 * i + 1], d[3 * i + 2], 255});
      break;
    case kTruecolor:
    case kTruecolorAlpha:
      break;  // a suggested palette for viewers; the pixels carry their own colour
    default:
      return kPngFailure.Invalid(kPlteColorTypeMismatch);
  }
  return CheckCrc(in_, UpdateCrc(ChunkTypeCrc(h.type), *data));
}

Status PngReader::ReadTrns(const ChunkHeader& h) {
  // Each colour type checks its own length before calling read, because ReadSmallChunk relies on
  // the length fitting small_.
  std::span<const uint8_t> data;
  auto read = [&]() -> Status {
    auto got = ReadSmallChunk(h);
    if (!got) return std::unexpected(got.error());
    data = *got;
    return {};
  };
  switch (hdr_.color_type) {
    case kGray: {
      if (h.length != 2) return kPngFailure.Invalid(kBadTrnsLength);
      if (auto s = read(); !s) return s;
      uint16_t key = LoadBe16(data.data());
      // Below 8 bits the key is compared with samples already spread over 0..255.
      if (hdr_.depth < 8) key = uint8_t((key & 0xff) * GrayScale(hdr_.depth));
      format_.key[0] = key;
      break;
    }
    case kTruecolor:
      if (h.length != 6) return kPngFailure.Invalid(kBadTrnsLength);
      if (auto s = read(); !s) return s;
      for (int i = 0; i < 3; ++i) format_.key[i] = LoadBe16(data.data() + 2 * i);
      break;
    case kIndexed: {
      if (h.length > 256) return kPngFailure.Invalid(kBadTrnsLength);
      if (auto s = read(); !s) return s;
      // There may be more alphas than PLTE entries; the palette is first extended with black so
      // that each alpha has an entry.
      palette_.Grow(h.length, kOpaqueBlack);
      palette_.SetStraightAlphas(data);
      break;
    }
    default:
      return kPngFailure.Invalid(kTrnsColorTypeMismatch);
  }
  // Indexed colour keeps its transparency in the palette, so only grey and truecolour compare
  // pixels with a key.
  format_.has_key = hdr_.color_type != kIndexed;
  return CheckCrc(in_, UpdateCrc(ChunkTypeCrc(h.type), data));
}

// The first pixel of a pass and its spacing across and down, in pixels of the full picture.
struct Pass {
  int x0, y0, dx, dy;
};
constexpr Pass kWhole[] = {{0, 0, 1, 1}};
// Together the seven passes reach each pixel of an 8 by 8 block once.
constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

Status PngReader::ReadImageData(const ChunkHeader& h) {
  // The image kind depends on has_key, so this has to follow tRNS; Accepts refuses a tRNS that
  // comes after IDAT.
  picture_ = MakePicture(format_, hdr_.width, hdr_.height);
  if (!picture_.image) return kPngFailure.TooLarge(kImageTooLarge);
  // Adam7's early passes reach every eighth row and column across the whole picture.
  const size_t picture_bytes = static_cast<size_t>(picture_.stride) * hdr_.height;
  if (hdr_.interlaced && picture_bytes > kFillableAnyway) {
    ExpectScatteredWrites(picture_.pix, picture_bytes);
  }

  const int bits = BitsPerPixel(format_);
  // Filters work on whole bytes, one pixel back: 6 for 16-bit truecolour, and 1 for any pixel
  // smaller than a byte.
  const int filter_bpp = std::max(1, bits / 8);
  // Two rows of raw data, each with its filter byte: the current one and the one above.
  const size_t row_max = size_t((hdr_.width * bits + 7) / 8) + 1;
  PixelBuffer rows;
  if (!rows.Allocate(2 * row_max)) return kPngFailure.TooLarge(kImageTooLarge);
  uint8_t* cur = rows.data();
  uint8_t* prev = rows.data() + row_max;

  IdatReader idat(in_, h.length, options_.inflater);
  if (auto s = idat.Init(); !s) return s;

  uint32_t top_index = 0;
  std::span<const Pass> passes =
      hdr_.interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWhole);
  for (const Pass& p : passes) {
    // Rounds up the pixels from x0 onwards. For the second pass, with x0 = 4 and dx = 8, a width
    // of 5 gives (5 - 4 + 7) / 8 = 1 and a width of 4 gives 0.
    const int64_t pw = hdr_.width > p.x0 ? (hdr_.width - p.x0 + p.dx - 1) / p.dx : 0;
    const int64_t ph = hdr_.height > p.y0 ? (hdr_.height - p.y0 + p.dy - 1) / p.dy : 0;
    // An empty pass has no rows in the stream, not even filter bytes, so nothing may be read for
    // it.
    if (pw == 0 || ph == 0) continue;
    const size_t len = size_t((pw * bits + 7) / 8);
    uint8_t* dst = picture_.pix + p.x0 * picture_.bytes_per_pixel;
    const int64_t dst_step = p.dy * picture_.stride;
    dst += p.y0 * picture_.stride;
    for (int64_t j = 0; j < ph; ++j, dst += dst_step) {
      if (auto s = idat.ReadRow(std::span(cur, len + 1)); !s) return s;
      // The zero row above a pass is made once its first row has arrived, so rows that a header
      // claims but the data never fills cost no memory.
      if (j == 0) std::memset(prev, 0, len + 1);
      if (cur[0] >= kRowFilterCount) return kPngFailure.Invalid(kBadFilterType);
      // Works in place, from the row above as already unfiltered. The swap below then makes this
      // row the one above the next.
      Unfilter(cur[0], cur + 1, prev + 1, len, filter_bpp);
      top_index = std::max(top_index, picture_.convert(format_, cur + 1, dst, pw, p.dx));
      std::swap(cur, prev);
    }
  }
  if (auto s = idat.Finish(); !s) return s;

  if (picture_.paletted) {
    // Every stored index now has an entry: with 3 palette entries and a largest index of 7, it
    // grows to 8 and the new ones are opaque black.
    palette_.Grow(top_index + 1, kOpaqueBlack);
    picture_.paletted->palette = palette_;
  }
  return {};
}

Result<std::unique_ptr<Image>> PngReader::Run() {
  // Recognition has matched the signature already; the check only guards direct callers.
  std::array<uint8_t, 8> sig;
  if (auto s = in_.ReadFull(sig); !s) return std::unexpected(s.error());
  if (std::memcmp(sig.data(), kSignature.data(), sig.size()) != 0) {
    return kPngFailure.Invalid(kNotPng);
  }
  while (stage_ != Stage::kSeenIEND) {
    auto h = ReadChunkHeader(in_);
    if (!h) return std::unexpected(h.error());
    if (!Accepts(h->type)) return kPngFailure.Invalid(kChunkOutOfOrder);
    Status s;
    switch (h->type) {
      case kIHDR:
        s = ReadIhdr(*h);
        // The stage moves on even when the chunk failed; the check after the switch returns before
        // it can matter.
        stage_ = Stage::kSeenIHDR;
        break;
      case kPLTE:
        s = ReadPlte(*h);
        stage_ = Stage::kSeenPLTE;
        break;
      case kTRNS:
        s = ReadTrns(*h);
        stage_ = Stage::kSeenTRNS;
        break;
      case kIDAT:
        // Only the first IDAT starts the image data; the stream reads on through the
        // chunks it needs, and any IDAT after that is skipped like any other chunk.
        s = stage_ == Stage::kSeenIDAT ? SkipChunk(in_, *h) : ReadImageData(*h);
        stage_ = Stage::kSeenIDAT;
        break;
      case kIEND:
        if (h->length != 0) return kPngFailure.Invalid(kBadIendLength);
        // IEND has no data, so its CRC covers the type alone.
        s = CheckCrc(in_, ChunkTypeCrc(kIEND));
        stage_ = Stage::kSeenIEND;
        break;
      default:
        s = SkipChunk(in_, *h);
        break;
    }
    if (!s) return std::unexpected(std::move(s.error()));
  }
  // Accepts lets IEND through only after image data, so an image is present here. The raw pointers
  // left in picture_ are not to be used after the move.
  return std::move(picture_.image);
}

}  // namespace

Result<std::unique_ptr<Image>> ReadPng(LookaheadStream& in) { return ReadPngWith(in, {}); }

Result<std::unique_ptr<Image>> ReadPngWith(LookaheadStream& in, const PngReadOptions& options) {
  PngReader reader(in, options);
  return reader.Run();
}

}  // namespace tp
