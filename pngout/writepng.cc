#include "pngout/writepng.h"

#ifdef TP_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "common/buffer.h"
#include "common/endian.h"
#include "pngout/chunkwriter.h"
#include "pngout/filter.h"
#include "pngout/idatstream.h"

namespace tp {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int64_t kMaxDimension = int64_t{1} << 32;
#ifdef TP_HAVE_LIBDEFLATE
constexpr int kGreyZlibLevel = 6;

// Raw DEFLATE of `size` bytes by zlib at kGreyZlibLevel into `out`; the length written, or
// nothing when it does not fit.
std::optional<size_t> DeflateRaw(const uint8_t* in, size_t size, uint8_t* out, size_t room) {
  z_stream zs{};
  if (deflateInit2(&zs, kGreyZlibLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  zs.next_in = const_cast<uint8_t*>(in);
  zs.next_out = out;
  // zlib counts in 32 bits: input and room are handed over in steps.
  constexpr size_t kStep = size_t{1} << 30;
  size_t in_left = size, out_left = room;
  int st = Z_OK;
  for (;;) {
    if (zs.avail_in == 0 && in_left > 0) {
      zs.avail_in = static_cast<uInt>(std::min(in_left, kStep));
      in_left -= zs.avail_in;
    }
    if (zs.avail_out == 0) {
      if (out_left == 0) break;
      zs.avail_out = static_cast<uInt>(std::min(out_left, kStep));
      out_left -= zs.avail_out;
    }
    st = deflate(&zs, in_left == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (st != Z_OK) break;
  }
  const size_t written = size_t(zs.next_out - out);
  deflateEnd(&zs);
  if (st != Z_STREAM_END) return std::nullopt;
  return written;
}

#endif

// Whether every pixel of an RGBA row has R = G = B.
bool RowIsGrey(const uint8_t* p, size_t n) {
  uint8_t diff = 0;
  for (size_t i = 0; i < n; i += 4) diff |= uint8_t((p[i] ^ p[i + 1]) | (p[i + 1] ^ p[i + 2]));
  return diff == 0;
}

// Max - Min with two's-complement wrap-around, so absurd bounds give a number, not overflow.
int64_t Span(int64_t lo, int64_t hi) {
  return static_cast<int64_t>(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo));
}

// Asks the image what it is, as the writer does before choosing a layout. The writer is only
// ever handed the RGBA view (StraightRGBA8 model, never opaque), so the answers always lead to
// 8-bit truecolour with alpha, the one layout built here.
void AskLayout(const Image& im) {
  const Model& model = im.ColorModel();
  if (&model == &Gray8Model() || &model == &Gray16Model()) return;
  (void)im.Opaque();
}

// The filtered picture and its compressed form, for pictures compressed in one call. Set up
// before anything is written, so a picture whose buffers cannot be had simply streams instead.
class WholePicture {
 public:
  WholePicture() = default;
  WholePicture(const WholePicture&) = delete;
  WholePicture& operator=(const WholePicture&) = delete;
#ifdef TP_HAVE_LIBDEFLATE
  ~WholePicture() {
    if (compressor_) libdeflate_free_compressor(compressor_);
  }

  bool SetUp(size_t size) {
    compressor_ = libdeflate_alloc_compressor(6);
    if (!compressor_) return false;
    // zlib's raw stream is at most 5 bytes per 16 KiB block more than its input, plus the
    // 6 bytes of header and trailer.
    const size_t bound = std::max<size_t>(libdeflate_zlib_compress_bound(compressor_, size),
                                          size + 5 * (size / 16383 + 1) + 6 + 64);
    return filtered_.Allocate(size) && compressed_.Allocate(bound);
  }

  uint8_t* Row(size_t offset) { return filtered_.data() + offset; }

  // Compresses the whole filtered picture (a zlib stream) and hands it over in pieces of one
  // IDAT buffer, so chunks come out full-sized. Grey rows (three bytes of every four equal)
  // defeat libdeflate's shallow match search at level 6: zlib at the same level makes them
  // smaller. Everything else goes through libdeflate, several times faster than zlib for a
  // size within a few percent. bench/pngout/levels.py measures each choice.
  Status CompressInto(IdatStream& idat, bool grey) {
    size_t len = 0;
    // Should zlib's stream not fit (it always does: grey rows compress), libdeflate takes over.
    std::optional<size_t> deflated;
    if (grey) {
      deflated = DeflateRaw(filtered_.data(), filtered_.size(), compressed_.data() + 2,
                            compressed_.size() - 6);
    }
    if (deflated) {
      // The same 78 9C header and Adler-32 trailer as every other stream this writer makes.
      compressed_.data()[0] = 0x78;
      compressed_.data()[1] = 0x9C;
      StoreBe32(compressed_.data() + 2 + *deflated,
                uint32_t(adler32_z(adler32(0, nullptr, 0), filtered_.data(), filtered_.size())));
      len = *deflated + 6;
    } else {
      len = libdeflate_zlib_compress(compressor_, filtered_.data(), filtered_.size(),
                                     compressed_.data(), compressed_.size());
    }
    if (len == 0) return Fail(Error::Kind::kTooLarge, "png: compressed data exceeds its bound");
    for (size_t at = 0; at < len; at += IdatStream::kBufferSize) {
      const size_t piece = std::min(IdatStream::kBufferSize, len - at);
      if (auto st = idat.Put({compressed_.data() + at, piece}); !st) return st;
    }
    return idat.Close();
  }

 private:
  libdeflate_compressor* compressor_ = nullptr;
  PixelBuffer filtered_, compressed_;
#else
  bool SetUp(size_t) { return false; }
  uint8_t* Row(size_t) { return nullptr; }
  Status CompressInto(IdatStream&, bool) {
    return Fail(Error::Kind::kUnsupported, "png: no whole-picture compressor");
  }
#endif
};

}  // namespace

bool HaveWholePictureCompressor() {
#ifdef TP_HAVE_LIBDEFLATE
  return true;
#else
  return false;
#endif
}

Status WritePng(ByteSink& out, const Image& im) { return WritePngWith(out, im, {}); }

Status CheckPngSize(const Image& im) {
  const Rectangle bounds = im.Bounds();
  const int64_t w = Span(bounds.Min.X, bounds.Max.X);
  const int64_t h = Span(bounds.Min.Y, bounds.Max.Y);
  if (w <= 0 || h <= 0 || w >= kMaxDimension || h >= kMaxDimension) {
    // An empty picture has no PNG form at all; a larger one than IHDR can describe is too large.
    const Error::Kind kind = w <= 0 || h <= 0 ? Error::Kind::kInvalid : Error::Kind::kTooLarge;
    return Fail(kind, "png: invalid format: invalid image size: " + std::to_string(w) + "x" +
                          std::to_string(h));
  }
  return {};
}

Status WritePngWith(ByteSink& out, const Image& im, const PngWriteOptions& options) {
  if (auto st = CheckPngSize(im); !st) return st;
  const Rectangle bounds = im.Bounds();
  const int64_t w = Span(bounds.Min.X, bounds.Max.X);
  const int64_t h = Span(bounds.Min.Y, bounds.Max.Y);
  AskLayout(im);

  // Six row buffers in one block: five candidates (type k at index k, its first byte k) and the
  // previous unfiltered row, zero for the first row.
  const size_t n = static_cast<size_t>(w) * 4;
  const size_t row_size = n + 1;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[row_size * 6]);
  if (!block) return Fail(Error::Kind::kTooLarge, "png: out of memory");
  uint8_t* bufs[6];
  for (int k = 0; k < 6; ++k) bufs[k] = block.get() + row_size * k;
  std::memset(bufs[5], 0, row_size);
  for (int k = 0; k < 5; ++k) bufs[k][0] = uint8_t(k);

  // The size of the whole filtered picture. With h < 2^32 and rows up to 2^34 bytes the product
  // can pass 64 bits; such a picture streams.
  int64_t total = 0;
  const bool fits = CheckedMul(h, static_cast<int64_t>(row_size), &total) &&
                    uint64_t(total) >= options.whole_min && uint64_t(total) <= options.whole_budget;
  WholePicture whole;
  const bool in_one = fits && whole.SetUp(static_cast<size_t>(total));

  ChunkWriter chunks(out);
  IdatStream idat(chunks);
  if (!in_one) {
    if (auto st = idat.Init(); !st) return st;
  }

  if (auto st = chunks.WriteRaw(kSignature); !st) return st;
  uint8_t ihdr[13];
  StoreBe32(ihdr, static_cast<uint32_t>(w));
  StoreBe32(ihdr + 4, static_cast<uint32_t>(h));
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 6;   // truecolour with alpha
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // not interlaced
  if (auto st = chunks.WriteChunk("IHDR", ihdr); !st) return st;

  const ChooseFilterFn choose = options.choose ? options.choose : FastChooseFilter();
  uint8_t* cur = bufs[0];
  uint8_t* prev = bufs[5];
  size_t offset = 0;
  bool grey = true;
  for (int64_t y = bounds.Min.Y; y < bounds.Max.Y; ++y) {
    im.RowToStraightRGBA8(y, cur + 1);
    if (in_one && grey) grey = RowIsGrey(cur + 1, n);
    uint8_t* const rows[5] = {cur + 1, bufs[1] + 1, bufs[2] + 1, bufs[3] + 1, bufs[4] + 1};
    int kind = choose(rows, prev + 1, n);
    const uint8_t* chosen = kind == kFilterNone ? cur : bufs[kind];
    if (in_one) {
      std::memcpy(whole.Row(offset), chosen, row_size);
      offset += row_size;
    } else if (auto st = idat.Write(std::span<const uint8_t>(chosen, row_size)); !st) {
      return st;
    }
    // The current row becomes the previous one; both keep a zero first byte.
    std::swap(cur, prev);
  }
  if (auto st = in_one ? whole.CompressInto(idat, grey) : idat.Finish(); !st) return st;
  return chunks.WriteChunk("IEND", {});
}

}  // namespace tp
