#include "pngout/writepng.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/buffer.h"
#include "common/endian.h"
#include "common/failure.h"
#include "common/memory.h"
#include "common/png_format.h"
#include "pngout/chunk_writer.h"
#include "pngout/filter_choice.h"
#include "pngout/idat_writer.h"
#include "pngout/pngout_limits.h"
#include "pngout/pngout_texts.h"

namespace tp {
namespace {

using pngout::kPngOutFailure;

// The one layout built here: the RGBA view's answers (the StraightRGBA8 model, never opaque)
// always call for it.
constexpr uint8_t kBitDepth = 8;
// Max - Min with two's-complement wrap-around, so absurd bounds give a number, not overflow.
int64_t Span(int64_t lo, int64_t hi) {
  return static_cast<int64_t>(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo));
}

// The sample depth and colour type of the file, from the image's answers: its model compared by
// identity, then, for truecolour, whether it is opaque (taken as it comes; no pixel is read).
struct Layout {
  uint8_t bit_depth = 8;
  png::ColorType color_type = png::kTruecolorAlpha;
};
Layout LayoutFor(const Image& im) {
  const Model& model = im.ColorModel();
  if (&model == &Gray8Model()) return {8, png::kGray};
  if (&model == &Gray16Model()) return {16, png::kGray};
  const bool eight =
      &model == &PremulRGBA8Model() || &model == &StraightRGBA8Model() || &model == &Alpha8Model();
  return {uint8_t(eight ? 8 : 16),
          im.Opaque().value_or(false) ? png::kTruecolor : png::kTruecolorAlpha};
}

// A sink that passes every write to one named later: the writer's chunk and stream state is
// made before the output file exists.
class LaterSink final : public ByteSink {
 public:
  Status Write(std::span<const uint8_t> data) override { return to->Write(data); }
  ByteSink* to = nullptr;
};

}  // namespace

Status WritePng(ByteSink& out, const Image& im) { return WritePngWith(out, im, {}); }

namespace {

// The size check made before anything is written: a picture with no columns or rows, or too
// many to describe, has no PNG form.
Status CheckPngSize(const Image& im) {
  const Rectangle bounds = im.Bounds();
  const int64_t w = Span(bounds.Min.X, bounds.Max.X);
  const int64_t h = Span(bounds.Min.Y, bounds.Max.Y);
  if (w <= 0 || h <= 0 || w >= pngout::kMaxDimension || h >= pngout::kMaxDimension) {
    // An empty picture has no PNG form at all; a larger one than IHDR can describe is too large.
    const Error::Kind kind = w <= 0 || h <= 0 ? Error::Kind::kInvalid : Error::Kind::kTooLarge;
    return kPngOutFailure.Invalid(
        TextOf(pngout::kInvalidImageSize, static_cast<long long>(w), static_cast<long long>(h)),
        kind);
  }
  return {};
}

}  // namespace

// Everything a file needs before its first byte is written: the row buffers and the compressor's
// state.
struct PreparedPng::State {
  const Image* im = nullptr;
  Image* give_back = nullptr;  // the picture, when its rows go back once filtered
  ChooseFilterFn choose = nullptr;
  Rectangle bounds;
  int64_t w = 0, h = 0;
  size_t n = 0;  // bytes of a row's pixels
  Layout layout;
  // Six row buffers in one block: five candidates (type k at index k, its first byte k) and the
  // previous unfiltered row, zero for the first row.
  PixelBuffer block;
  uint8_t* bufs[6] = {};
  LaterSink sink;
  ChunkWriter chunks{sink};
  IdatWriter idat{chunks};
  bool written = false;

  // Filters row y into the candidate buffers from the current row `cur` and the row above; the
  // chosen buffer, filter byte first.
  const uint8_t* FilterRow(int64_t y, uint8_t* cur, const uint8_t* prev) {
    im->RowToStraightRGBA8(y, cur + 1);
    uint8_t* const rows[5] = {cur + 1, bufs[1] + 1, bufs[2] + 1, bufs[3] + 1, bufs[4] + 1};
    const png::RowFilter kind = choose(rows, prev + 1, n);
    if (give_back) give_back->ReleaseRowsAbove(y + 1);
    return kind == png::RowFilter::kNone ? cur : BufferOf(bufs, kind);
  }

  // Walks every row; `take` receives each filtered row, filter byte first.
  template <class Take>
  Status EachFilteredRow(Take&& take) {
    uint8_t* cur = bufs[0];
    uint8_t* prev = bufs[5];
    std::memset(prev, 0, n + 1);
    for (int64_t y = bounds.Min.Y; y < bounds.Max.Y; ++y) {
      const uint8_t* chosen = FilterRow(y, cur, prev);
      if (auto st = take(std::span<const uint8_t>(chosen, n + 1)); !st) return st;
      // The current row becomes the previous one; both keep a zero first byte.
      std::swap(cur, prev);
    }
    return {};
  }
};

PreparedPng::PreparedPng(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedPng::PreparedPng(PreparedPng&&) noexcept = default;
PreparedPng& PreparedPng::operator=(PreparedPng&&) noexcept = default;
PreparedPng::~PreparedPng() = default;

namespace {

Result<PreparedPng> PreparePngWith(const Image& im, Image* give_back,
                                   const PngWriteOptions& options) {
  if (auto st = CheckPngSize(im); !st) return std::unexpected(st.error());
  std::unique_ptr<PreparedPng::State> s(new (std::nothrow) PreparedPng::State);
  if (!s) return kPngOutFailure.TooLarge(pngout::kOutOfMemory);
  s->im = &im;
  s->give_back = give_back;
  s->choose = options.choose ? options.choose : FilterChoiceForMachine().choose;
  s->bounds = im.Bounds();
  s->w = Span(s->bounds.Min.X, s->bounds.Max.X);
  s->h = Span(s->bounds.Min.Y, s->bounds.Max.Y);
  s->layout = LayoutFor(im);
  if (s->layout.bit_depth != kBitDepth || s->layout.color_type != png::kTruecolorAlpha) {
    return kPngOutFailure.Unsupported(pngout::kUnsupportedLayout);
  }

  s->n = static_cast<size_t>(s->w) * 4;
  const size_t row_size = s->n + 1;
  if (!s->block.Allocate(row_size * 6) || !FitsUnderHardLimit(0)) {
    return kPngOutFailure.TooLarge(pngout::kOutOfMemory);
  }
  for (int k = 0; k < 6; ++k) s->bufs[k] = s->block.data() + row_size * k;
  for (uint8_t k = 0; k < png::kRowFilterCount; ++k) s->bufs[k][0] = k;  // buffer k, type k

  // The stream's length sizes the compressor's buffers and tables to the picture. With
  // h < 2^32 and rows up to 2^34 bytes the product can pass 64 bits: such a picture takes the
  // full-sized ones.
  int64_t total = 0;
  if (!CheckedMul(s->h, static_cast<int64_t>(row_size), &total)) total = 0;
  if (auto st = s->idat.Init(row_size, static_cast<uint64_t>(total)); !st) {
    return std::unexpected(st.error());
  }
  return PreparedPng(std::move(s));
}

}  // namespace

Status PreparedPng::WriteTo(ByteSink& out) {
  State& s = *state_;
  if (s.written) return kPngOutFailure.Unsupported(pngout::kWrittenAlready);
  s.written = true;
  s.sink.to = &out;
  if (auto st = s.chunks.WriteRaw(png::SignatureBytes()); !st) return st;
  uint8_t ihdr[png::kIhdrLength];
  StoreBe32(ihdr, static_cast<uint32_t>(s.w));
  StoreBe32(ihdr + 4, static_cast<uint32_t>(s.h));
  ihdr[8] = s.layout.bit_depth;
  ihdr[9] = s.layout.color_type;
  ihdr[10] = 0;  // deflate, the only compression method
  ihdr[11] = 0;  // adaptive filtering, the only filter method
  ihdr[12] = 0;  // not interlaced
  if (auto st = s.chunks.WriteChunk(png::kIHDR, ihdr); !st) return st;
  auto st = s.EachFilteredRow([&](std::span<const uint8_t> row) { return s.idat.Write(row); });
  if (!st) return st;
  if (auto fin = s.idat.Finish(); !fin) return fin;
  return s.chunks.WriteChunk(png::kIEND, {});
}

Result<PreparedPng> PreparePng(const Image& im, const PngWriteOptions& options) {
  return PreparePngWith(im, nullptr, options);
}

Result<PreparedPng> PreparePngGivingBackRows(Image& im, const PngWriteOptions& options) {
  return PreparePngWith(im, &im, options);
}

Status WritePngWith(ByteSink& out, const Image& im, const PngWriteOptions& options) {
  auto png = PreparePng(im, options);
  if (!png) return std::unexpected(png.error());
  return png->WriteTo(out);
}

}  // namespace tp
