#include "input/gif/gif.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/endian.h"
#include "common/pages.h"
#include "input/gif/gif_texts.h"
#include "input/gif/lzw.h"

namespace tp::gif {
namespace {

constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kImageDescriptor = 0x2C;
constexpr uint8_t kTrailer = 0x3B;

constexpr uint8_t kPlainText = 0x01;
constexpr uint8_t kGraphicControl = 0xF9;
constexpr uint8_t kComment = 0xFE;
constexpr uint8_t kApplication = 0xFF;

constexpr uint8_t kColorTableFlag = 0x80;
constexpr uint8_t kInterlaceFlag = 0x40;

// The signature between double quotes, every byte that is not printable ASCII escaped.
std::string Quote(std::span<const uint8_t> bytes) {
  std::string s = "\"";
  for (uint8_t b : bytes) {
    switch (b) {
      case '\a':
        s += "\\a";
        break;
      case '\b':
        s += "\\b";
        break;
      case '\f':
        s += "\\f";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      case '\v':
        s += "\\v";
        break;
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      default:
        if (b >= 0x20 && b < 0x7f) {
          s += static_cast<char>(b);
        } else {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", b);
          s += hex;
        }
    }
  }
  return s + "\"";
}

Result<Palette> ReadColorTable(LookaheadStream& in, uint8_t flags) {
  const size_t n = size_t{1} << (1 + (flags & 7));
  std::array<uint8_t, 3 * 256> raw;
  if (auto st = in.ReadFull(std::span(raw.data(), 3 * n)); !st) {
    return kGifFailure.Wrap(st.error(), kReadingColorTable);
  }
  Palette colors;
  colors.Grow(n, {0, 0, 0, 255});
  for (size_t i = 0; i < n; ++i) colors.Set(i, {raw[3 * i], raw[3 * i + 1], raw[3 * i + 2], 255});
  return colors;
}

Status SkipSubBlocks(LookaheadStream& in) {
  for (;;) {
    auto n = in.ReadByte();
    if (!n) return kGifFailure.Wrap(n.error(), kReadingExtension);
    if (*n == 0) return {};
    if (auto st = in.Skip(*n); !st) return kGifFailure.Wrap(st.error(), kReadingExtension);
  }
}

struct Transparency {
  bool in_force = false;
  uint8_t index = 0;
};

Status ReadExtension(LookaheadStream& in, Transparency& transparency) {
  auto label = in.ReadByte();
  if (!label) return kGifFailure.Wrap(label.error(), kReadingExtension);
  switch (*label) {
    case kGraphicControl: {
      std::array<uint8_t, 6> g;
      if (auto st = in.ReadFull(g); !st) {
        return kGifFailure.Wrap(st.error(), kReadingGraphicControl);
      }
      if (g[0] != 4) {
        return kGifFailure.Invalid(TextOf(kGraphicControlSize, g[0]));
      }
      if (g[5] != 0) {
        return kGifFailure.Invalid(TextOf(kGraphicControlTerminator, g[5]));
      }
      // A later extension without the flag leaves an earlier transparent index in force.
      if (g[1] & 1) transparency = {true, g[4]};
      return {};
    }
    case kPlainText:
      if (auto st = in.Skip(13); !st) return kGifFailure.Wrap(st.error(), kReadingExtension);
      return SkipSubBlocks(in);
    case kComment:
      return SkipSubBlocks(in);
    case kApplication: {
      auto n = in.ReadByte();
      if (!n) return kGifFailure.Wrap(n.error(), kReadingExtension);
      if (auto st = in.Skip(*n); !st) return kGifFailure.Wrap(st.error(), kReadingExtension);
      return SkipSubBlocks(in);
    }
    default:
      // Well-formed (its sub-blocks could be skipped), but not one this reader accepts.
      return kGifFailure.Unsupported(TextOf(kUnknownExtension, *label));
  }
}

// The image data's sub-blocks as one code stream. Each piece handed out is consumed from the
// stream at once; the decoder reports how much of it went unused.
class SubBlockReader final : public LzwInput {
 public:
  explicit SubBlockReader(LookaheadStream& in) : in_(in) {}

  Result<std::span<const uint8_t>> More() override {
    while (left_ == 0) {
      if (ended_) return std::span<const uint8_t>();
      auto n = in_.ReadByte();
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n == 0) {
        ended_ = true;
        return std::span<const uint8_t>();
      }
      left_ = *n;
    }
    if (in_.Buffered().empty()) {
      auto got = in_.Fill();
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got == 0) return FailEof();
    }
    auto piece = in_.Buffered().first(std::min<size_t>(left_, in_.Buffered().size()));
    in_.Consume(piece.size());
    left_ -= piece.size();
    return piece;
  }

  // Reads up to the end of the sub-blocks once the image is complete. Writers commonly leave
  // the rest of the last sub-block unused, or add one more one-byte sub-block; anything
  // beyond that is too much.
  Result<ImageData> Close(size_t unused) {
    if (ended_) return ImageData::kExact;
    if (unused + left_ == 0) {
      auto n = in_.ReadByte();
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n == 0) return ImageData::kExact;
      if (*n > 1) return ImageData::kTooMuch;
      left_ = 1;
    }
    if (auto st = in_.Skip(left_); !st) return std::unexpected(std::move(st.error()));
    auto n = in_.ReadByte();
    if (!n) return std::unexpected(std::move(n.error()));
    return *n == 0 ? ImageData::kExact : ImageData::kTooMuch;
  }

 private:
  LookaheadStream& in_;
  uint32_t left_ = 0;  // bytes of the current sub-block not yet handed out
  bool ended_ = false;
};

// The one place an amount of image data becomes a text.
Status CheckAmount(ImageData amount) {
  switch (amount) {
    case ImageData::kShort:
      return kGifFailure.Invalid(kNotEnoughImageData);
    case ImageData::kTooMuch:
      return kGifFailure.Invalid(kTooMuchImageData);
    case ImageData::kExact:
      break;
  }
  return {};
}

// Row pointers in the order the rows arrive: top to bottom, or in the four interlace passes.
std::vector<uint8_t*> ArrivalOrder(PalettedImage& im, bool interlaced) {
  const Rectangle b = im.Bounds();
  const int64_t h = b.Height();
  std::vector<uint8_t*> rows;
  rows.reserve(static_cast<size_t>(h));
  if (!interlaced) {
    for (int64_t y = 0; y < h; ++y) rows.push_back(im.Row(b.Min.Y + y));
    return rows;
  }
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int64_t y = kStart[pass]; y < h; y += kStep[pass]) rows.push_back(im.Row(b.Min.Y + y));
  }
  return rows;
}

// The frame's pixels: the code stream in its sub-blocks, read into `im` row by row as they
// arrive, then checked to end where the picture does.
Status ReadPixels(LookaheadStream& in, PalettedImage& im, uint8_t code_size, bool interlaced,
                  uint32_t width, uint32_t height) {
  // Interlaced passes spread each pass's rows over the whole picture.
  const size_t picture_bytes = static_cast<size_t>(im.Stride()) * height;
  if (interlaced && picture_bytes > kFillableAnyway) {
    ExpectScatteredWrites(im.Pix(), picture_bytes);
  }
  const std::vector<uint8_t*> rows = ArrivalOrder(im, interlaced);

  std::unique_ptr<LzwDecoder> lzw(new (std::nothrow) LzwDecoder(code_size));
  if (!lzw) return kGifFailure.TooLarge(kImageTooLarge);
  SubBlockReader src(in);
  auto filled = lzw->Fill(src, rows, width);
  if (!filled) {
    // A file that ends inside the pixels reads as too little image data, of the end-of-data
    // kind; a code stream that ends early (below) is invalid.
    if (filled.error().IsUnexpectedEof()) {
      return kGifFailure.Invalid(kNotEnoughImageData, Error::Kind::kEndOfData);
    }
    return kGifFailure.Wrap(filled.error(), kReadingImageData);
  }
  if (auto st = CheckAmount(*filled); !st) return st;
  auto rest = lzw->CheckEnd(src);
  if (!rest) return kGifFailure.Wrap(rest.error(), kReadingImageData);
  if (auto st = CheckAmount(*rest); !st) return st;
  auto closed = src.Close(lzw->UnreadBytes());
  if (!closed) return kGifFailure.Wrap(closed.error(), kReadingImageData);
  if (auto st = CheckAmount(*closed); !st) return st;

  const size_t palette_size = im.palette.size();
  if (palette_size < 256 && uint64_t{width} * height > 0 && lzw->MaxIndex() >= palette_size) {
    return kGifFailure.Invalid(kInvalidPixelValue);
  }
  return {};
}

// One frame from its image descriptor on: where it lies, its colours and its pixels.
Result<std::unique_ptr<Image>> ReadFrame(LookaheadStream& in, uint32_t screen_w, uint32_t screen_h,
                                         const Palette* global, const Transparency& transparency) {
  std::array<uint8_t, 9> d;
  if (auto st = in.ReadFull(d); !st) return kGifFailure.Wrap(st.error(), kReadingDescriptor);
  const uint32_t left = LoadLe16(&d[0]), top = LoadLe16(&d[2]), width = LoadLe16(&d[4]),
                 height = LoadLe16(&d[6]);
  const uint8_t flags = d[8];
  if (left + width > screen_w || top + height > screen_h) {
    return kGifFailure.Invalid(kFrameOutsideImage);
  }

  Palette colors;
  if (flags & kColorTableFlag) {
    auto local = ReadColorTable(in, flags);
    if (!local) return std::unexpected(std::move(local.error()));
    colors = std::move(*local);
  } else if (global) {
    colors = *global;  // a copy: the transparent index below must not change the global table
  } else {
    // The format lets a decoder bring a table of its own here; this one has none.
    return kGifFailure.Unsupported(kNoColorTable);
  }
  if (transparency.in_force) {
    colors.Grow(transparency.index + 1, PremulRGBA8{});
    colors.Set(transparency.index, PremulRGBA8{});
  }

  auto code_size = in.ReadByte();
  if (!code_size) return kGifFailure.Wrap(code_size.error(), kReadingImageData);
  if (*code_size < 2 || *code_size > 8) {
    return kGifFailure.Invalid(TextOf(kPixelSizeOutOfRange, *code_size));
  }

  auto im = PalettedImage::Make(Rect(left, top, left + width, top + height));
  if (!im) return kGifFailure.TooLarge(kImageTooLarge);
  im->palette = std::move(colors);
  const bool interlaced = flags & kInterlaceFlag;
  if (auto st = ReadPixels(in, *im, *code_size, interlaced, width, height); !st) {
    return std::unexpected(st.error());
  }
  return im;
}

// The file itself, up to the end of the first frame's image data.
Result<std::unique_ptr<Image>> ReadFile(LookaheadStream& in) {
  std::array<uint8_t, 13> h;
  if (auto st = in.ReadFull(h); !st) return kGifFailure.Wrap(st.error(), kReadingHeader);
  if (std::memcmp(h.data(), "GIF87a", 6) != 0 && std::memcmp(h.data(), "GIF89a", 6) != 0) {
    return kGifFailure.Invalid(TextOf(kCantRecognizeFormat, Quote(std::span(h).first(6)).c_str()),
                               Error::Kind::kUnknownFormat);
  }
  const uint32_t screen_w = LoadLe16(&h[6]), screen_h = LoadLe16(&h[8]);
  Palette global;
  const bool has_global = h[10] & kColorTableFlag;
  if (has_global) {
    auto table = ReadColorTable(in, h[10]);
    if (!table) return std::unexpected(std::move(table.error()));
    global = std::move(*table);
  }

  Transparency transparency;
  for (;;) {
    auto block = in.ReadByte();
    if (!block) return kGifFailure.Wrap(block.error(), kReadingFrames);
    switch (*block) {
      case kExtension:
        if (auto st = ReadExtension(in, transparency); !st) return std::unexpected(st.error());
        break;
      case kImageDescriptor:
        return ReadFrame(in, screen_w, screen_h, has_global ? &global : nullptr, transparency);
      case kTrailer:
        return kGifFailure.Invalid(kMissingImageData);
      default:
        return kGifFailure.Invalid(TextOf(kUnknownBlockType, *block));
    }
  }
}

}  // namespace
}  // namespace tp::gif

namespace tp {

Result<std::unique_ptr<Image>> ReadGif(LookaheadStream& in) { return gif::ReadFile(in); }

}  // namespace tp
