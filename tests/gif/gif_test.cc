/*
 * Checks the GIF reader by building files in memory, decoding them, and comparing indices,
 * palettes and bounds, or the kind and text of the error, with what went in. Decode drives ReadGif
 * over a byte span, and IndicesOf and ErrorOf reduce the outcome to something comparable. Whole
 * frames go through the test encoder, while the rules on codes and on the end of the image data
 * use hand-picked codes, mostly in the 2x2 frame of SmallGif. Several table-driven tests run a
 * case inside a lambda, because a failed ASSERT_ returns from the enclosing function and would
 * otherwise drop the cases after it.
 */
#include "input/gif/gif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/io.h"
#include "gif_builder.h"
#include "input/decode.h"

namespace tp::giftest {
namespace {

using test::Code;
using test::ColorTable;
using test::DistinctColors;
using test::Frame;
using test::GifBuilder;
using test::LzwOptions;
using test::PackCodes;
using test::SubBlocks;
using test::WithWidths;
using Kind = Error::Kind;

// Calls the GIF reader directly, without the format detection of DecodeImage. The source and the
// stream last only for this call, so tests that look at what is left in the stream build their
// own.
Result<std::unique_ptr<Image>> Decode(std::span<const uint8_t> bytes) {
  MemorySource src(bytes);
  LookaheadStream in(src);
  return ReadGif(in);
}

// An error as the tests compare it: the name of its kind, then its text.
std::string Shown(Kind kind, std::string_view text) {
  return std::string(KindName(kind)) + " | " + std::string(text);
}
std::string Shown(const Error& e) { return Shown(e.kind, e.text); }

// The text for success has no " | " in it, so it cannot equal anything Shown returns, and an
// unexpected success shows up as a plain mismatch.
std::string ErrorOf(std::span<const uint8_t> bytes) {
  auto im = Decode(bytes);
  return im ? std::string("(decoded)") : Shown(im.error());
}

// The reference points into im, so the decoded image has to stay alive as long as the palette or
// the rows are in use.
const PalettedImage& AsPaletted(const Image& im) {
  auto* p = dynamic_cast<const PalettedImage*>(&im);
  EXPECT_NE(p, nullptr);
  return *p;
}

// Walks the rows from the image's own Min.Y, so a frame placed away from the origin is read
// correctly. The result runs from top to bottom, which for an interlaced frame means the decoder
// must already have put its rows in order.
std::vector<uint8_t> IndicesOf(const Image& im) {
  const PalettedImage& p = AsPaletted(im);
  const Rectangle b = p.Bounds();
  std::vector<uint8_t> out;
  for (int64_t y = b.Min.Y; y < b.Max.Y; ++y) {
    out.insert(out.end(), p.Row(y), p.Row(y) + b.Width());
  }
  return out;
}

// The fixed seed makes a failing case repeatable. Values stay below alphabet, which may be smaller
// than the code size allows.
std::vector<uint8_t> RandomIndices(size_t n, unsigned alphabet, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  // Runs of repeated values give the encoder long strings to find, as real pictures do.
  for (size_t i = 0; i < n; ++i) {
    // The test on i comes first because the first element has no predecessor to repeat. After
    // that, about one value in three copies its neighbour.
    v[i] = (i > 0 && rng() % 3 == 0) ? v[i - 1] : static_cast<uint8_t>(rng() % alphabet);
  }
  return v;
}

// alphabet is separate from code_size so that a frame can use fewer values than its codes can
// express: code size 3 with alphabet 4 keeps the indices at 0 to 3 although literals up to 7
// exist.
Frame MakeFrame(uint16_t w, uint16_t h, uint8_t code_size, unsigned alphabet, unsigned seed) {
  Frame f;
  f.width = w;
  f.height = h;
  f.min_code_size = code_size;
  // Widened before multiplying, since two uint16_t values are multiplied as int and 65535 x 65535
  // does not fit in one.
  f.indices = RandomIndices(size_t{w} * h, alphabet, seed);
  return f;
}

// A 2x2 frame with code size 2 and a 4-colour global table: the smallest stage for the
// rules about how the image data ends.
constexpr uint32_t kClear = 4, kEnd = 5;

// The caller supplies the sub-blocks itself, including any terminator, so f carries no indices.
// That lets a test leave the terminator out or put more data behind it.
std::vector<uint8_t> SmallGif(std::span<const uint8_t> image_data) {
  Frame f;
  f.width = 2;
  f.height = 2;
  f.min_code_size = 2;
  return GifBuilder()
      .Header(2, 2, ColorTable{DistinctColors(4)})
      .ImageWithData(f, image_data)
      .bytes();
}

// The widths are worked out as an encoder with code size 2 would have them: codes start 3 bits
// wide and grow as the table does, so a test lists only code values.
std::vector<uint8_t> Packed(std::initializer_list<uint32_t> values) {
  std::vector<uint32_t> v(values);
  return PackCodes(WithWidths(v, 2));
}

// Joins sub-block sequences, so that a block without its terminator can be followed by
// hand-written ones.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- Whole frames: the decoder against the writer ----

TEST(GifDecode, FramesRoundTrip) {
  // alphabet bounds the index values in use and block_size the length of a sub-block.
  // expect_full_table states whether the case is meant to fill the code table, which is checked so
  // that a case cannot quietly stop testing what its name says.
  struct Case {
    const char* name;
    uint16_t w, h;
    uint8_t code_size;
    unsigned alphabet;
    bool interlaced;
    bool local_table;
    LzwOptions lzw;
    size_t block_size;
    bool expect_full_table;
  };
  const LzwOptions plain;
  const LzwOptions no_clear_no_end{.clear_first = false, .end_code = false};
  // A writer may go on using a full table instead of clearing it. The first of the two deferred
  // variants never clears; the second clears after 300 codes with the table full.
  const LzwOptions deferred{.clear_when_full = false};
  const LzwOptions deferred_then_clear{.clear_when_full = false, .codes_while_full = 300};
  const Case cases[] = {
      {"code size 2", 37, 23, 2, 4, false, false, plain, 255, false},
      {"code size 3", 16, 16, 3, 8, false, true, plain, 255, false},
      {"code size 4", 40, 9, 4, 16, false, false, plain, 255, false},
      {"code size 5", 33, 31, 5, 32, false, true, plain, 255, false},
      {"code size 6", 64, 20, 6, 64, false, false, plain, 255, false},
      {"code size 7", 50, 50, 7, 128, false, false, plain, 255, false},
      {"code size 8", 61, 47, 8, 256, false, false, plain, 255, false},
      {"code size 8, few colours", 20, 20, 8, 3, false, false, plain, 255, false},
      {"one pixel", 1, 1, 2, 4, false, false, plain, 255, false},
      {"one-byte sub-blocks", 17, 13, 5, 32, false, false, plain, 1, false},
      {"no clear first, no end code", 29, 17, 4, 16, false, false, no_clear_no_end, 7, false},
      {"table full, clear at once", 300, 200, 8, 256, false, false, plain, 255, true},
      {"table full at code size 2", 300, 200, 2, 4, false, false, plain, 255, true},
      {"table full, deferred clear", 300, 200, 8, 256, false, false, deferred_then_clear, 255,
       true},
      {"table full, never cleared", 300, 200, 5, 32, false, false, deferred, 100, true},
      {"interlaced 1 row", 5, 1, 3, 8, true, false, plain, 255, false},
      {"interlaced 2 rows", 5, 2, 3, 8, true, false, plain, 255, false},
      {"interlaced 3 rows", 5, 3, 3, 8, true, false, plain, 255, false},
      {"interlaced 5 rows", 5, 5, 3, 8, true, false, plain, 255, false},
      {"interlaced 8 rows", 5, 8, 3, 8, true, false, plain, 255, false},
      {"interlaced 9 rows", 5, 9, 3, 8, true, false, plain, 255, false},
      {"interlaced 29 rows", 31, 29, 8, 200, true, true, plain, 255, false},
      {"interlaced, table full", 300, 200, 8, 256, true, false, deferred, 255, true},
  };
  unsigned seed = 1;
  for (const Case& c : cases)
    [&] {
      SCOPED_TRACE(c.name);
      Frame f = MakeFrame(c.w, c.h, c.code_size, c.alphabet, seed++);
      f.interlaced = c.interlaced;
      f.lzw = c.lzw;
      f.block_size = c.block_size;
      // A table has one colour for each literal: code size 2 gives 4 entries, code size 8 gives
      // 256.
      const size_t table_size = size_t{1} << c.code_size;
      const auto global = DistinctColors(table_size);
      if (c.local_table) f.local.colors = DistinctColors(table_size);
      // Reversed so that the local table differs from the global one, and a decoder that picks the
      // wrong table fails the colour comparison. Without a local table this does nothing.
      std::reverse(f.local.colors.begin(), f.local.colors.end());

      // This stream is not the one decoded; the builder makes its own from f. It is encoded here
      // only for its statistics, and in the interlaced row order so that it matches what the frame
      // will hold.
      auto order = f.interlaced ? test::InterlaceRows(f.indices, f.width, f.height) : f.indices;
      auto stream = test::EncodeLzw(order, c.code_size, c.lzw);
      EXPECT_EQ(stream.table_fills > 0, c.expect_full_table);
      if (c.expect_full_table && !c.lzw.clear_when_full) {
        // Filling the table is not enough for the deferred cases: some codes must also follow
        // while it is full, or the decoder's handling of that state goes untested.
        EXPECT_GT(stream.codes_while_full, 0u);
      }

      auto bytes = GifBuilder().Header(c.w, c.h, ColorTable{global}).Image(f).Trailer().bytes();
      auto im = Decode(bytes);
      ASSERT_TRUE(im) << im.error().text;
      EXPECT_EQ((*im)->Bounds(), Rect(0, 0, c.w, c.h));
      // f.indices is in top-to-bottom order even for an interlaced frame, so this also checks that
      // the decoder undoes the interlacing.
      EXPECT_EQ(IndicesOf(**im), f.indices);
      const auto& expected = c.local_table ? f.local.colors : global;
      const auto& palette = AsPaletted(**im).palette;
      ASSERT_EQ(palette.size(), expected.size());
      for (size_t i = 0; i < palette.size(); ++i) {
        const auto& e = expected[i];
        // Without a graphic control extension each colour must come out opaque, with alpha 255.
        ASSERT_EQ(std::get<PremulRGBA8>(palette[i]), (PremulRGBA8{e[0], e[1], e[2], 255})) << i;
      }
    }();
}

// The bounds are the offset plus the size: 10 + 30 = 40 and 20 + 40 = 60. Max is exclusive, so the
// last pixel is (39, 59), and At takes coordinates on the screen, not within the frame.
TEST(GifDecode, FrameKeepsItsOffsetWithinTheScreen) {
  Frame f = MakeFrame(30, 40, 3, 8, 7);
  f.left = 10;
  f.top = 20;
  auto bytes = GifBuilder().Header(100, 100, ColorTable{DistinctColors(8)}).Image(f).bytes();
  auto im = Decode(bytes);
  ASSERT_TRUE(im) << im.error().text;
  EXPECT_EQ((*im)->Bounds(), Rect(10, 20, 40, 60));
  EXPECT_EQ(IndicesOf(**im), f.indices);
  const auto& palette = AsPaletted(**im).palette;
  EXPECT_EQ((*im)->At(10, 20), palette[f.indices[0]]);
  EXPECT_EQ((*im)->At(39, 59), palette[f.indices.back()]);
}

// 70 + 30 and 60 + 40 both come to exactly 100, the size of the screen. Reaching the edge is
// allowed; only going past it is refused.
TEST(GifDecode, FrameMayTouchTheScreenEdges) {
  Frame f = MakeFrame(30, 40, 3, 8, 8);
  f.left = 70;
  f.top = 60;
  auto bytes = GifBuilder().Header(100, 100, ColorTable{DistinctColors(8)}).Image(f).bytes();
  ASSERT_TRUE(Decode(bytes));
}

// A frame with no width or no height has no pixels, so a clear code and an end code already make
// complete image data.
TEST(GifDecode, EmptyFramesDecode) {
  for (auto [w, h] : {std::pair<uint16_t, uint16_t>{0, 5}, {5, 0}, {0, 0}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Frame f;
    f.width = w;
    f.height = h;
    f.min_code_size = 2;
    auto only_end = SubBlocks(Packed({kClear, kEnd}));
    auto im = Decode(GifBuilder()
                         .Header(9, 9, ColorTable{DistinctColors(4)})
                         .ImageWithData(f, only_end)
                         .bytes());
    ASSERT_TRUE(im) << im.error().text;
    EXPECT_EQ((*im)->Bounds(), Rect(0, 0, w, h));
    // Any index at all is already too much.
    auto one_pixel = SubBlocks(Packed({kClear, 1, kEnd}));
    EXPECT_EQ(ErrorOf(GifBuilder()
                          .Header(9, 9, ColorTable{DistinctColors(4)})
                          .ImageWithData(f, one_pixel)
                          .bytes()),
              Shown(Kind::kInvalid, "gif: too much image data"));
  }
}

TEST(GifDecode, ExtensionsBeforeTheFrameAreSkipped) {
  Frame f = MakeFrame(8, 8, 2, 4, 9);
  const std::vector<uint8_t> loop = {1, 0, 0};
  auto bytes = GifBuilder()
                   .Header(8, 8, ColorTable{DistinctColors(4)}, "GIF87a")
                   .Comment(std::string(600, 'c'))
                   .Application("NETSCAPE2.0", loop)
                   .PlainText()
                   .GraphicControl(false, 0)
                   .Image(f)
                   .bytes();
  auto im = Decode(bytes);
  ASSERT_TRUE(im) << im.error().text;
  EXPECT_EQ(IndicesOf(**im), f.indices);
}

// The stream is kept here rather than hidden in Decode, because the test goes on to read from it.
// The next byte must be the first one behind the frame's terminator, which shows that the reader
// consumed nothing beyond it.
TEST(GifDecode, NothingAfterTheFrameIsRead) {
  Frame f = MakeFrame(8, 8, 2, 4, 10);
  // Garbage, then a second frame cut short: neither is looked at.
  const std::vector<uint8_t> after = {0x2C, 0xde, 0xad, 0xbe, 0xef};
  auto bytes = GifBuilder().Header(8, 8, ColorTable{DistinctColors(4)}).Image(f).Raw(after).bytes();
  MemorySource src(bytes);
  LookaheadStream in(src);
  auto im = ReadGif(in);
  ASSERT_TRUE(im) << im.error().text;
  EXPECT_EQ(IndicesOf(**im), f.indices);
  auto next = in.ReadByte();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 0x2C);
}

TEST(GifDecode, LocalTableReplacesTheGlobalOne) {
  Frame f = MakeFrame(4, 4, 2, 4, 11);
  f.local.colors = {{1, 2, 3}, {4, 5, 6}};  // 2 entries: the frame's indices must stay below
  // MakeFrame drew values from 0 to 3, and 2 or 3 would be outside the two-entry table, so every
  // index is replaced by 1.
  f.indices.assign(16, 1);
  auto im = Decode(GifBuilder().Header(4, 4, ColorTable{DistinctColors(256)}).Image(f).bytes());
  ASSERT_TRUE(im) << im.error().text;
  const auto& palette = AsPaletted(**im).palette;
  // The local table stands alone: two entries, not the 256 of the global table with two of them
  // overwritten.
  ASSERT_EQ(palette.size(), 2u);
  EXPECT_EQ(std::get<PremulRGBA8>(palette[1]), (PremulRGBA8{4, 5, 6, 255}));
}

// ---- Transparency ----

struct TransparencyCase {
  // The extensions are written in the order given, since the outcome depends on which flagged
  // index comes last.
  const char* name;
  std::vector<std::pair<bool, uint8_t>> controls;  // graphic control extensions, in order
  size_t palette_size;                             // expected length
  std::vector<size_t> transparent;                 // entries that must be (0, 0, 0, 0)
};

// A transparent index past the 4-entry table lengthens the palette to index + 1, and the added
// entries are transparent as well: index 4 gives 5 entries, index 5 gives 6 with both 4 and 5
// clear. An extension without the flag neither sets an index nor cancels an earlier one.
TEST(GifDecode, TransparentIndex) {
  const TransparencyCase cases[] = {
      {"none", {}, 4, {}},
      {"flag clear", {{false, 2}}, 4, {}},
      {"inside the table", {{true, 2}}, 4, {2}},
      {"just past the table", {{true, 4}}, 5, {4}},
      {"beyond the table", {{true, 5}}, 6, {4, 5}},
      {"a later extension without the flag keeps it", {{true, 1}, {false, 3}}, 4, {1}},
      {"the last flagged index wins", {{true, 1}, {true, 3}}, 4, {3}},
  };
  for (const auto& c : cases)
    [&] {
      SCOPED_TRACE(c.name);
      // The pixels stay below 4, so they are valid in every case and only the palette varies.
      Frame f = MakeFrame(5, 5, 3, 4, 12);
      GifBuilder b;
      b.Header(5, 5, ColorTable{DistinctColors(4)});
      for (auto [flag, index] : c.controls) b.GraphicControl(flag, index);
      auto im = Decode(b.Image(f).bytes());
      ASSERT_TRUE(im) << im.error().text;
      const auto& palette = AsPaletted(**im).palette;
      ASSERT_EQ(palette.size(), c.palette_size);
      const auto colors = DistinctColors(4);
      for (size_t i = 0; i < palette.size(); ++i) {
        bool clear =
            std::find(c.transparent.begin(), c.transparent.end(), i) != c.transparent.end();
        // colors has just 4 entries. The ones added behind them are listed as transparent, so
        // colors[i] is not evaluated for an i of 4 or 5.
        PremulRGBA8 want = clear ? PremulRGBA8{0, 0, 0, 0}
                                 : PremulRGBA8{colors[i][0], colors[i][1], colors[i][2], 255};
        EXPECT_EQ(std::get<PremulRGBA8>(palette[i]), want) << i;
      }
    }();
}

TEST(GifDecode, TransparentIndexBeyondTheTableWidensValidIndices) {
  // 4-entry table, code size 3, transparent index 5: indices 4 and 5 become valid.
  for (uint8_t index : {4, 5, 6, 7}) {
    SCOPED_TRACE(int{index});
    Frame f;
    f.width = 3;
    f.height = 1;
    // Code size 3 is what makes the literals 4 to 7 expressible at all; with code size 2 the value
    // 4 would be the clear code.
    f.min_code_size = 3;
    f.indices = {0, index, 3};
    auto bytes = GifBuilder()
                     .Header(3, 1, ColorTable{DistinctColors(4)})
                     .GraphicControl(true, 5)
                     .Image(f)
                     .bytes();
    auto im = Decode(bytes);
    // The widened palette has 6 entries, so 4 and 5 decode as transparent pixels while 6 and 7 are
    // still out of range.
    if (index <= 5) {
      ASSERT_TRUE(im) << im.error().text;
      EXPECT_EQ(AsPaletted(**im).palette.size(), 6u);
      EXPECT_EQ(ToStraightRGBA8((*im)->At(1, 0)), (StraightRGBA8{0, 0, 0, 0}));
    } else {
      ASSERT_FALSE(im);
      EXPECT_EQ(Shown(im.error()), Shown(Kind::kInvalid, "gif: invalid pixel value"));
    }
  }
}

// The limit is the palette's length, not what the code size can express. With two entries the
// index 2 is refused even as the very last pixel, while with 256 entries no byte value can be out
// of range.
TEST(GifDecode, IndicesAreCheckedAgainstShortPalettes) {
  // The bad index arrives inside a table code's expansion as well as on its own.
  struct Case {
    const char* name;
    size_t table;
    std::vector<uint8_t> indices;
    bool ok;
  };
  const Case cases[] = {
      {"all inside", 2, {0, 1, 0, 1, 0, 1, 0, 1}, true},
      {"literal past the end", 2, {0, 1, 0, 1, 0, 1, 0, 2}, false},
      {"repeated string past the end", 4, {4, 5, 4, 5, 4, 5, 4, 5}, false},
      {"full table accepts every index", 256, {255, 254, 0, 255, 254, 0, 1, 2}, true},
  };
  for (const auto& c : cases)
    [&] {
      SCOPED_TRACE(c.name);
      Frame f;
      f.width = 4;
      f.height = 2;
      f.indices = c.indices;
      auto im =
          Decode(GifBuilder().Header(4, 2, ColorTable{DistinctColors(c.table)}).Image(f).bytes());
      if (c.ok) {
        ASSERT_TRUE(im) << im.error().text;
        EXPECT_EQ(IndicesOf(**im), c.indices);
      } else {
        EXPECT_EQ(im ? "(decoded)" : Shown(im.error()),
                  Shown(Kind::kInvalid, "gif: invalid pixel value"));
      }
    }();
}

// ---- Hand-made code streams ----

TEST(GifLzw, SpecialCodes) {
  // With code size 2 the literals are 0 to 3, clear is 4, end is 5 and the first free code is 6.
  // An empty error pointer means that the frame decodes to indices.
  struct Case {
    const char* name;
    std::vector<uint32_t> codes;
    std::vector<uint8_t> indices;  // empty: the error below
    const char* error;
  };
  // In the first case 1 gives one pixel; 6 is not defined yet, so it stands for the previous
  // string 1 plus its own first index, 1 1; then 2 makes 1 1 1 2. In the last case the pixels
  // define 6, 7 and 8, which leaves 9 as the next free code and 10 out of reach. It is reported as
  // an invalid code although the frame is already full.
  const Case cases[] = {
      {"code equal to the next free code repeats the last string plus its first index",
       {kClear, 1, 6, 2, kEnd},
       {1, 1, 1, 2},
       nullptr},
      {"no clear code at the start", {2, 1, 6, kEnd}, {2, 1, 2, 1}, nullptr},
      {"clear code between pixels", {kClear, 0, 1, kClear, 2, 3, kEnd}, {0, 1, 2, 3}, nullptr},
      {"next free code with no previous code",
       {kClear, 6},
       {},
       "gif: reading image data: lzw: invalid code"},
      {"next free code at the very start", {6}, {}, "gif: reading image data: lzw: invalid code"},
      {"code above the next free code",
       {kClear, 1, 7},
       {},
       "gif: reading image data: lzw: invalid code"},
      {"code defined before a clear is gone after it",
       {kClear, 1, 2, kClear, 6},
       {},
       "gif: reading image data: lzw: invalid code"},
      {"invalid code after the last pixel",
       {kClear, 0, 1, 2, 3, 10},
       {},
       "gif: reading image data: lzw: invalid code"},
  };
  for (const auto& c : cases)
    [&] {
      SCOPED_TRACE(c.name);
      std::vector<uint32_t> codes(c.codes);
      auto im = Decode(SmallGif(SubBlocks(PackCodes(WithWidths(codes, 2)))));
      if (c.error) {
        ASSERT_FALSE(im);
        EXPECT_EQ(Shown(im.error()), Shown(Kind::kInvalid, c.error));
      } else {
        ASSERT_TRUE(im) << im.error().text;
        EXPECT_EQ(IndicesOf(**im), c.indices);
      }
    }();
}

// Each literal after the first adds one entry, so 4091 literals add 4090, which is exactly 6 to
// 4095. From then on the table is full and must stay as it is until the clear code.
TEST(GifLzw, CodesStayTwelveBitsWideOnceTheTableIsFull) {
  // 4091 literals fill entries 6..4095 with pairs; then 12-bit codes that use the last
  // entries, a clear, and codes 3 bits wide again. A decoder that grew past 12 bits or kept
  // adding entries reads something else.
  std::vector<uint32_t> codes = {kClear};
  std::vector<uint8_t> want;
  for (uint32_t i = 0; i < 4091; ++i) {
    codes.push_back(i % 4);
    want.push_back(static_cast<uint8_t>(i % 4));
  }
  // Entry 6 + j holds literals j and j + 1.
  for (uint32_t code : {4095u, 4000u, 4095u}) {
    // For code 4095, j is 4089: literal j is 4089 % 4 = 1 and literal j + 1 is 2, so the code
    // stands for the pixels 1 2.
    codes.push_back(code);
    want.push_back(static_cast<uint8_t>((code - 6) % 4));
    want.push_back(static_cast<uint8_t>((code - 5) % 4));
  }
  // The first 3 is sent while the table is full. After the clear, 3 gives one pixel and 6, the
  // next free code, repeats it twice, so four 3s are expected in all.
  codes.insert(codes.end(), {3, kClear, 3, 6, kEnd});
  want.insert(want.end(), {3, 3, 3, 3});
  auto widths = WithWidths(codes, 2);
  // Index 0 is the clear code, so 4091 is the last literal and 4092 the first code sent with the
  // table full. The third from the end is the 3 right after the clear, back at the starting width.
  EXPECT_EQ(widths[4091].width, 12u);
  EXPECT_EQ(widths[4092].width, 12u);
  EXPECT_EQ(widths[widths.size() - 3].width, 3u);
  // 4091 literals, 3 strings of 2 pixels and the 4 pixels at the end make 4101, which has to match
  // the frame's area.
  ASSERT_EQ(want.size(), 4101u);  // 1367 x 3
  Frame f;
  f.width = 1367;
  f.height = 3;
  f.min_code_size = 2;
  auto bytes = GifBuilder()
                   .Header(f.width, f.height, ColorTable{DistinctColors(4)})
                   .ImageWithData(f, SubBlocks(PackCodes(widths)))
                   .bytes();
  auto im = Decode(bytes);
  ASSERT_TRUE(im) << im.error().text;
  EXPECT_EQ(IndicesOf(**im), want);
}

// ---- How the image data ends ----

TEST(GifLzw, EndOfImageData) {
  // Four pixels 0 1 2 3 fill the 2x2 frame; the codes are 3 bits wide, then 4.
  const auto exact_end = Packed({kClear, 0, 1, 2, 3, kEnd});  // 23 bits: 3 bytes
  // kind defaults to kInvalid, the answer for a complete file with bad contents. Cases where the
  // input itself stops name kEndOfData.
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    const char* error;  // nullptr: decodes
    Kind kind = Kind::kInvalid;
  };
  // The six codes behind the end code take at least 3 bits each, so whole bytes of the block are
  // still unread when the decoder meets the end code.
  const std::vector<uint8_t> bytes4 = Packed({kClear, 0, 1, 2, 3, kEnd, 0, 0, 0, 0, 0, 0});
  // Once the frame is full, the reader accepts an end code or the end of the sub-blocks. Unread
  // bytes in the current block are passed over, but then the terminator must follow. If the block
  // was used up exactly, one more block of a single byte is tolerated before the terminator; a
  // longer block or a second one is too much data. A string may not run past the frame either:
  // after 0 1 2, code 6 stands for 0 1 and would make five pixels.
  const Case cases[] = {
      {"end code, then the terminator", SubBlocks(exact_end), nullptr},
      {"no end code: the sub-blocks just end", SubBlocks(Packed({kClear, 0, 1, 2, 3})), nullptr},
      {"clear codes before the end code",
       SubBlocks(Packed({kClear, 0, 1, 2, 3, kClear, kClear, kEnd})), nullptr},
      {"end code mid-block, rest unread, then the terminator", SubBlocks(bytes4), nullptr},
      {"rest unread, then another sub-block", Cat({SubBlocks(bytes4, 255, false), {1, 0, 0}}),
       "gif: too much image data"},
      {"block used up, then a 1-byte block and the terminator",
       Cat({SubBlocks(exact_end, 255, false), {1, 0x55, 0}}), nullptr},
      {"block used up, then a 1-byte block and more",
       Cat({SubBlocks(exact_end, 255, false), {1, 0x55, 1, 0, 0}}), "gif: too much image data"},
      {"block used up, then a 2-byte block", Cat({SubBlocks(exact_end, 255, false), {2, 0, 0, 0}}),
       "gif: too much image data"},
      {"one more literal", SubBlocks(Packed({kClear, 0, 1, 2, 3, 1, kEnd})),
       "gif: too much image data"},
      {"one more string", SubBlocks(Packed({kClear, 0, 1, 2, 3, 6, kEnd})),
       "gif: too much image data"},
      {"last string crosses the end of the frame", SubBlocks(Packed({kClear, 0, 1, 2, 6, kEnd})),
       "gif: too much image data"},
      {"end code after three pixels", SubBlocks(Packed({kClear, 0, 1, 2, kEnd})),
       "gif: not enough image data"},
      {"end code first", SubBlocks(Packed({kEnd})), "gif: not enough image data"},
      {"sub-blocks end after three pixels", SubBlocks(Packed({kClear, kClear, 0, 1, 2})),
       "gif: not enough image data"},
      {"no sub-blocks at all", {0}, "gif: not enough image data"},
      // A file cut short is told apart from a code stream that ends too soon by its kind.
      {"input ends inside the pixels", SubBlocks(Packed({kClear, kClear, 0, 1, 2}), 255, false),
       "gif: not enough image data", Kind::kEndOfData},
      {"input ends inside a sub-block", {3, 0x04}, "gif: not enough image data", Kind::kEndOfData},
      {"input ends before the terminator", SubBlocks(exact_end, 255, false),
       "gif: reading image data: unexpected EOF", Kind::kEndOfData},
      {"input ends where the next code would start",
       SubBlocks(Packed({kClear, 0, 1, 2, 3}), 255, false),
       "gif: reading image data: unexpected EOF", Kind::kEndOfData},
      {"input ends inside the extra 1-byte block", Cat({SubBlocks(exact_end, 255, false), {1}}),
       "gif: reading image data: unexpected EOF", Kind::kEndOfData},
      {"input ends inside the unread rest",
       {12, bytes4[0], bytes4[1], bytes4[2], 0},
       "gif: reading image data: unexpected EOF",
       Kind::kEndOfData},
  };
  for (const auto& c : cases)
    [&] {
      SCOPED_TRACE(c.name);
      auto gif = SmallGif(c.data);
      auto im = Decode(gif);
      if (c.error) {
        ASSERT_FALSE(im);
        EXPECT_EQ(Shown(im.error()), Shown(c.kind, c.error));
      } else {
        ASSERT_TRUE(im) << im.error().text;
        // The accepted variants differ only in how they end, so they share the same four pixels.
        EXPECT_EQ(IndicesOf(**im), (std::vector<uint8_t>{0, 1, 2, 3}));
      }
    }();
}

// ---- Every refusal of the reader ----

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Starts from well-formed pieces and cuts or extends them so that the reader stops at one chosen
// place. The full text is compared because it names the part being read.
TEST(GifErrors, Texts) {
  const auto table4 = ColorTable{DistinctColors(4)};
  // Header and colour table only, 13 + 12 = 25 bytes, so whatever is appended is read as the first
  // block.
  auto head = [&](uint16_t w = 4, uint16_t h = 4) {
    return GifBuilder().Header(w, h, table4).bytes();
  };
  const Frame f = MakeFrame(4, 4, 2, 4, 20);
  // The screen is 10x10 here, so a frame 4 wide at left 7 ends at 11, one past the edge.
  auto frame_at = [&](uint16_t left, uint16_t top, uint16_t w, uint16_t h) {
    Frame g = MakeFrame(w, h, 2, 4, 21);
    g.left = left;
    g.top = top;
    return GifBuilder().Header(10, 10, table4).Image(g).bytes();
  };
  // Takes its argument by value, as cut does, so a shared file such as good is left unchanged for
  // the next case.
  auto with = [](std::vector<uint8_t> a, std::initializer_list<uint8_t> b) {
    a.insert(a.end(), b);
    return a;
  };
  auto cut = [](std::vector<uint8_t> a, size_t drop) {
    a.resize(a.size() - drop);
    return a;
  };
  const auto good = GifBuilder().Header(4, 4, table4).Image(f).bytes();
  // Cutting good to these 35 bytes leaves the code size as the next byte expected, and the cases
  // append it followed by their own image data.
  const size_t descriptor_end = 13 + 12 + 10;  // header, table, descriptor
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::string error;
    Kind kind;
  };
  const Kind eof = Kind::kEndOfData, invalid = Kind::kInvalid, unsupported = Kind::kUnsupported,
             unknown = Kind::kUnknownFormat;
  // The signatures holding zero bytes are given with an explicit length of 13, since a plain
  // literal would end at the first zero. In the invalid code case, 0x3C read from its low bits
  // gives 4, the clear code, and then 7, which is above the first free code 6. The short local
  // table has the flag byte 0x81, which announces 4 colours or 12 bytes, but only 3 follow.
  const Case cases[] = {
      {"header cut short",
       {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4},
       "gif: reading header: unexpected EOF",
       eof},
      {"unknown version", Bytes(std::string("GIF8xa\4\0\4\0\0\0\0", 13)),
       "gif: can't recognize format \"GIF8xa\"", unknown},
      {"version with bytes to escape", Bytes(std::string("GIF8\0a\4\0\4\0\0\0\0", 13)),
       "gif: can't recognize format \"GIF8\\x00a\"", unknown},
      {"global table cut short", cut(head(), 5), "gif: reading color table: unexpected EOF", eof},
      {"no block after the header", head(), "gif: reading frames: unexpected EOF", eof},
      {"unknown block", with(head(), {0x00}), "gif: unknown block type: 0x00", invalid},
      {"unknown block, high byte", with(head(), {0xAB}), "gif: unknown block type: 0xab", invalid},
      {"trailer first", with(head(), {0x3B}), "gif: missing image data", invalid},
      {"extension label missing", with(head(), {0x21}), "gif: reading extension: unexpected EOF",
       eof},
      {"unknown extension", with(head(), {0x21, 0x02}), "gif: unknown extension 0x02", unsupported},
      {"comment cut short", with(head(), {0x21, 0xFE, 5, 'a'}),
       "gif: reading extension: unexpected EOF", eof},
      {"comment without terminator", with(head(), {0x21, 0xFE, 1, 'a'}),
       "gif: reading extension: unexpected EOF", eof},
      {"application id cut short", with(head(), {0x21, 0xFF, 11, 'N'}),
       "gif: reading extension: unexpected EOF", eof},
      {"application length missing", with(head(), {0x21, 0xFF}),
       "gif: reading extension: unexpected EOF", eof},
      {"plain text cut short", with(head(), {0x21, 0x01, 12, 0}),
       "gif: reading extension: unexpected EOF", eof},
      {"graphic control cut short", with(head(), {0x21, 0xF9, 4, 1, 0}),
       "gif: can't read graphic control: unexpected EOF", eof},
      {"graphic control size", with(head(), {0x21, 0xF9, 5, 1, 0, 0, 0, 7}),
       "gif: invalid graphic control extension block size: 5", invalid},
      {"graphic control terminator", with(head(), {0x21, 0xF9, 4, 1, 0, 0, 0, 7}),
       "gif: invalid graphic control extension block terminator: 7", invalid},
      {"descriptor cut short", with(head(), {0x2C, 0, 0, 0}),
       "gif: can't read image descriptor: unexpected EOF", eof},
      {"frame too wide", frame_at(7, 0, 4, 4), "gif: frame bounds larger than image bounds",
       invalid},
      {"frame too tall", frame_at(0, 7, 4, 4), "gif: frame bounds larger than image bounds",
       invalid},
      {"no table", GifBuilder().Header(4, 4).Image(f).bytes(), "gif: no color table", unsupported},
      {"local table cut short", with(head(), {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0x81, 1, 2, 3}),
       "gif: reading color table: unexpected EOF", eof},
      {"code size byte missing", cut(good, good.size() - descriptor_end),
       "gif: reading image data: unexpected EOF", eof},
      {"code size 1", with(cut(good, good.size() - descriptor_end), {1}),
       "gif: pixel size in decode out of range: 1", invalid},
      {"code size 9", with(cut(good, good.size() - descriptor_end), {9}),
       "gif: pixel size in decode out of range: 9", invalid},
      {"invalid code", with(cut(good, good.size() - descriptor_end), {2, 1, 0x3C, 0}),
       "gif: reading image data: lzw: invalid code", invalid},
      {"too few pixels", with(cut(good, good.size() - descriptor_end), {2, 0}),
       "gif: not enough image data", invalid},
      {"one pixel too many",
       [&] {
         // 17 indices for a 4x4 frame: the codes themselves are valid, and only their number is
         // wrong.
         auto more = f.indices;
         more.push_back(0);
         auto data = SubBlocks(PackCodes(test::EncodeLzw(more, 2).codes));
         return GifBuilder().Header(4, 4, table4).ImageWithData(f, data).bytes();
       }(),
       "gif: too much image data", invalid},
      {"pixel beyond the palette",
       [&] {
         Frame g = f;
         g.local.colors = DistinctColors(2);
         // A local table of two entries makes index 3 invalid, although code size 2 can express
         // it.
         g.indices[5] = 3;
         return GifBuilder().Header(4, 4, table4).Image(g).bytes();
       }(),
       "gif: invalid pixel value", invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(c.file), Shown(c.kind, c.error));
  }
}

TEST(GifErrors, SignatureQuoting) {
  struct Case {
    uint8_t fifth;
    const char* quoted;
  };
  // Quotes and backslashes get a backslash, control characters with a short name use it, and other
  // bytes outside printable ASCII become \x and two hex digits. Space and ~ are the two ends of
  // the printable range, so both stay as they are.
  const Case cases[] = {
      {'x', R"("GIF8xa")"},   {'"', R"("GIF8\"a")"},    {'\\', R"("GIF8\\a")"},
      {'\a', R"("GIF8\aa")"}, {'\b', R"("GIF8\ba")"},   {'\f', R"("GIF8\fa")"},
      {'\n', R"("GIF8\na")"}, {'\r', R"("GIF8\ra")"},   {'\t', R"("GIF8\ta")"},
      {'\v', R"("GIF8\va")"}, {0x7f, R"("GIF8\x7fa")"}, {0xC3, R"("GIF8\xc3a")"},
      {' ', R"("GIF8 a")"},   {'~', R"("GIF8~a")"},
  };
  for (const auto& c : cases)
    [&] {
      std::vector<uint8_t> file = {'G', 'I', 'F', '8', c.fifth, 'a', 4, 0, 4, 0, 0, 0, 0};
      MemorySource src(file);
      auto decoded = DecodeImage(src);  // the wildcard byte routes every one of them here
      ASSERT_FALSE(decoded);
      EXPECT_EQ(
          Shown(decoded.error()),
          Shown(Kind::kUnknownFormat, std::string("gif: can't recognize format ") + c.quoted));
    }();
}

// A file whose reads fail after a number of bytes, as a failing disk would.
class FailingSource final : public ByteSource {
 public:
  // fail_at must not exceed the size of data, because Read is bounded by fail_at_ alone.
  FailingSource(std::vector<uint8_t> data, size_t fail_at)
      : data_(std::move(data)), fail_at_(fail_at) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    // Reports an error where an ordinary source would report the end of the data, even when
    // fail_at_ is the full size. The check also keeps the subtraction below from wrapping.
    if (pos_ >= fail_at_) return Fail(Error::Kind::kIo, "read in.gif: Input/output error");
    // Hands out at most three bytes at a time, so the reader also has to cope with reads shorter
    // than it asked for.
    size_t n = std::min({out.size(), fail_at_ - pos_, size_t{3}});
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::vector<uint8_t> data_;
  // pos_ counts the bytes delivered so far. It is not advanced by a failure, so later reads fail
  // in the same way.
  size_t fail_at_, pos_ = 0;
};

// The source's own message must survive behind the name of the part being read, and the kind must
// stay kIo rather than turn into end of data or invalid contents.
TEST(GifErrors, ReadErrorsPassThrough) {
  Frame f = MakeFrame(20, 20, 4, 16, 30);
  auto good = GifBuilder().Header(20, 20, ColorTable{DistinctColors(16)}).Image(f).bytes();
  const std::string io = "read in.gif: Input/output error";
  struct Case {
    size_t fail_at;
    std::string error;
  };
  // Header 13, table 16 x 3 = 48, descriptor 10 and the code size byte: 72 is the offset of the
  // first sub-block's length. So offset 61 fails on the byte that introduces the frame and 71 on
  // the code size. The file has no trailer, so its last byte is the terminator of the image data.
  const size_t image_data = 13 + 48 + 10 + 1;
  const Case cases[] = {
      {5, "gif: reading header: " + io},
      {20, "gif: reading color table: " + io},
      {13 + 48, "gif: reading frames: " + io},
      {13 + 48 + 4, "gif: can't read image descriptor: " + io},
      {image_data - 1, "gif: reading image data: " + io},
      {image_data + 30, "gif: reading image data: " + io},
      {good.size() - 1, "gif: reading image data: " + io},
  };
  for (const auto& c : cases)
    [&] {
      SCOPED_TRACE(c.fail_at);
      FailingSource src(good, c.fail_at);
      LookaheadStream in(src);
      auto im = ReadGif(in);
      ASSERT_FALSE(im);
      EXPECT_EQ(Shown(im.error()), Shown(Kind::kIo, c.error));
    }();
  // Here every byte can be read but a read beyond the last would fail, so success shows that the
  // reader needs nothing behind the terminator.
  FailingSource whole(good, good.size());
  LookaheadStream in(whole);
  EXPECT_TRUE(ReadGif(in));
}

// Goes through DecodeImage to check that the signature leads to the GIF reader and that the
// format's name is reported. The first entry of Formats must be GIF, and the ? in its signature
// matches any byte, which leaves unknown versions to the GIF reader's own message.
TEST(GifFormat, RecognisedFirst) {
  Frame f = MakeFrame(3, 3, 2, 4, 40);
  auto bytes = GifBuilder().Header(3, 3, ColorTable{DistinctColors(4)}, "GIF87a").Image(f).bytes();
  MemorySource src(bytes);
  auto decoded = DecodeImage(src);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(decoded->format, "gif");
  EXPECT_EQ(DecodeImage(src).error().text, "image: unknown format");  // source now used up
  ASSERT_FALSE(Formats().empty());
  EXPECT_EQ(Formats()[0].name, "gif");
  EXPECT_EQ(Formats()[0].signature, "GIF8?a");
}

}  // namespace
}  // namespace tp::giftest
