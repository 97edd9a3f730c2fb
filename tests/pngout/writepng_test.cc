#include "pngout/writepng.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "png_reader.h"
#include "tintpress/rgba.h"

namespace tp {
namespace {

using test::Decoded;
using test::DecodeWritten;
using test::NaiveChoice;
using test::ReadBE32;
using test::SplitChunks;

using Bytes = std::vector<uint8_t>;

// Records every write; optionally fails the fail_at-th write (1-based) and every later one.
class RecordingSink final : public ByteSink {
 public:
  // The call is counted before the check, which makes fail_at 1-based. A refused write adds
  // nothing to sizes or bytes, so bytes holds just what was accepted before the failure.
  Status Write(std::span<const uint8_t> data) override {
    ++calls;
    if (fail_at && calls >= fail_at) {
      if (calls > fail_at) ++writes_after_failure;
      return Fail(Error::Kind::kIo, "write out.png: No space left on device");
    }
    sizes.push_back(data.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return {};
  }
  // Zero means no write fails.
  size_t fail_at = 0;
  size_t calls = 0;
  size_t writes_after_failure = 0;
  std::vector<size_t> sizes;
  Bytes bytes;
};

// Calls f with absolute coordinates, row by row from Min up to but not including Max. RandomImage
// relies on this fixed order to draw the same pixels for the same seed.
std::unique_ptr<StraightRGBA8Image> MakeImage(
    const Rectangle& r, const std::function<StraightRGBA8(int64_t, int64_t)>& f) {
  auto im = StraightRGBA8Image::Make(r);
  for (int64_t y = r.Min.Y; y < r.Max.Y; ++y)
    for (int64_t x = r.Min.X; x < r.Max.X; ++x) im->Set(x, y, f(x, y));
  return im;
}

// Each channel is base plus 0 to range - 1, wrapped to 8 bits: base 250 with range 10 can give
// 259, stored as 3. A small range makes neighbouring bytes alike and filter costs tie often, while
// 256 gives plain noise. The braces evaluate v() left to right, so the channels too are drawn in a
// fixed order.
std::unique_ptr<StraightRGBA8Image> RandomImage(int w, int h, int range, uint32_t seed) {
  std::mt19937 rng(seed);
  int base = int(rng() % 256);
  auto v = [&] { return uint8_t(base + int(rng() % range)); };
  return MakeImage(Rect(0, 0, w, h), [&](int64_t, int64_t) {
    return StraightRGBA8{v(), v(), v(), v()};
  });
}

// The StraightRGBA8 bytes of every pixel, row by row, through At and the conversion.
Bytes ExpectedRGBA(const Image& im) {
  Bytes out;
  Rectangle b = im.Bounds();
  for (int64_t y = b.Min.Y; y < b.Max.Y; ++y)
    for (int64_t x = b.Min.X; x < b.Max.X; ++x) {
      StraightRGBA8 c = ToStraightRGBA8(im.At(x, y));
      out.insert(out.end(), {c.R, c.G, c.B, c.A});
    }
  return out;
}

// The error text is streamed only if the expectation fails, so st.error() is not read on success.
// After a failure the partial bytes are still returned, and the decoder then reports on them as
// well.
Bytes Write(const Image& picture) {
  MemorySink sink;
  RGBA view(picture);
  auto st = WritePng(sink, view);
  EXPECT_TRUE(st.has_value()) << st.error().text;
  return sink.bytes;
}

// Decodes a written file and checks pixels and every row's filter against the full-sum rule.
Decoded WriteAndCheck(const Image& picture) {
  Decoded d = DecodeWritten(Write(picture));
  Rectangle b = picture.Bounds();
  EXPECT_EQ(d.width, uint64_t(b.Width()));
  EXPECT_EQ(d.height, uint64_t(b.Height()));
  EXPECT_EQ(d.rgba, ExpectedRGBA(picture));
  const size_t n = size_t(d.width) * 4;
  // The expectations above do not stop the function, so the size test keeps the row pointers
  // inside d.rgba when decoding came up short.
  for (size_t y = 0; y < d.filters.size() && d.rgba.size() == n * d.height; ++y) {
    // Filters work on the unfiltered bytes of the row above, hence the decoded pixels here and not
    // d.raw.
    const uint8_t* prev = y ? &d.rgba[(y - 1) * n] : nullptr;
    EXPECT_EQ(int(d.filters[y]), NaiveChoice(&d.rgba[y * n], prev, n)) << "row " << y;
  }
  // Every IDAT chunk but the last must be full. Writing the bound as i + 1 avoids wrapping below
  // zero when there are no chunks.
  for (size_t i = 0; i + 1 < d.idat_sizes.size(); ++i) EXPECT_EQ(d.idat_sizes[i], 32768u);
  // The last chunk may be short but not empty, so a stream that ends on a chunk boundary must not
  // be followed by an empty IDAT.
  if (!d.idat_sizes.empty()) {
    EXPECT_GE(d.idat_sizes.back(), 1u);
    EXPECT_LE(d.idat_sizes.back(), 32768u);
  }
  return d;
}

TEST(WritePng, OnePixelFileLayout) {
  auto im = MakeImage(Rect(0, 0, 1, 1), [](int64_t, int64_t) {
    return StraightRGBA8{0x11, 0x22, 0x33, 0x44};
  });
  RecordingSink sink;
  RGBA view(*im);
  ASSERT_TRUE(WritePng(sink, view).has_value());
  const Bytes& f = sink.bytes;

  const Bytes head = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,  // signature
                      0,    0,    0,    13,   'I',  'H',  'D',  'R',   // IHDR length, type
                      0,    0,    0,    1,    0,    0,    0,    1,    8, 6, 0, 0, 0,  // IHDR data
                      0x1F, 0x15, 0xC4, 0x89};                                        // IHDR CRC
  ASSERT_GE(f.size(), head.size() + 12);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + head.size()), head);
  const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(Bytes(f.end() - 12, f.end()), iend);

  // Signature in one write, then one write per small chunk.
  size_t idat_len = f.size() - head.size() - 12 - 12;
  EXPECT_EQ(sink.sizes, (std::vector<size_t>{8, 25, 12 + idat_len, 12}));

  Decoded d = DecodeWritten(f);
  EXPECT_EQ(d.raw, (Bytes{2, 0x11, 0x22, 0x33, 0x44}));
}

TEST(WritePng, FilterChoiceFacts) {
  struct Case {
    const char* name;
    int w, h, range;
    std::vector<int> allowed;  // filter types any row may use; empty: no restriction
  };
  // In a one-pixel-wide picture nothing lies to the left, so type 1 gives the same bytes as 0, and
  // type 4 the same as 2. The winners of those ties are 0 and 2, which leaves 1 and 4 out of the
  // allowed list.
  const Case cases[] = {
      {"one pixel wide", 1, 40, 256, {2, 0, 3}},
      {"one pixel wide, low range", 1, 40, 3, {2, 0, 3}},
      {"wide random", 37, 20, 256, {}},
      {"wide, many ties", 37, 20, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t seed = 1; seed <= 5; ++seed) {
      auto im = RandomImage(c.w, c.h, c.range, seed);
      Decoded d = WriteAndCheck(*im);
      ASSERT_FALSE(d.filters.empty());
      // With no row above, type 0 gives the same bytes as 2, and type 1 the same as 4. Ties go to
      // 2 and 4, so neither 0 nor 1 can appear in the first row.
      EXPECT_TRUE(d.filters[0] == 2 || d.filters[0] == 4 || d.filters[0] == 3)
          << "first row used " << int(d.filters[0]);
      for (uint8_t f : d.filters) {
        if (!c.allowed.empty()) {
          EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), f), c.allowed.end())
              << "filter " << int(f);
        }
      }
    }
  }
}

TEST(WritePng, UniformImages) {
  struct Case {
    StraightRGBA8 colour;
    int first_row;
  };
  // In the first row, type 2 leaves five copies of the pixel while type 4 leaves one copy and then
  // zeros, so 4 wins for a nonzero colour. For the all-zero pixel every filter yields zeros and
  // the tie goes to 2. Later rows equal the row above, so 2 turns them into zeros.
  const Case cases[] = {{{10, 20, 30, 255}, 4}, {{0, 0, 0, 1}, 4}, {{0, 0, 0, 0}, 2}};
  for (const Case& c : cases) {
    auto im = MakeImage(Rect(0, 0, 5, 4), [&](int64_t, int64_t) { return c.colour; });
    Decoded d = WriteAndCheck(*im);
    EXPECT_EQ(d.filters, (Bytes{uint8_t(c.first_row), 2, 2, 2}));
  }
}

TEST(WritePng, BoundsAwayFromOrigin) {
  auto im = MakeImage(Rect(5, 3, 9, 5), [](int64_t x, int64_t y) {
    return StraightRGBA8{uint8_t(x), uint8_t(y), uint8_t(x * y), 200};
  });
  Decoded d = WriteAndCheck(*im);
  EXPECT_EQ(d.width, 4u);
  EXPECT_EQ(d.height, 2u);
  ASSERT_GE(d.rgba.size(), 4u);
  // The first pixel written must be the one at Min, (5, 3), giving 5, 3, 5 * 3 = 15 and 200, not
  // one at the origin.
  EXPECT_EQ(Bytes(d.rgba.begin(), d.rgba.begin() + 4), (Bytes{5, 3, 15, 200}));
}

TEST(WritePng, OtherColourKindsComeOutAsRGBA8) {
  auto gray = Gray16Image::Make(Rect(0, 0, 3, 2));
  for (int64_t y = 0; y < 2; ++y)
    for (int64_t x = 0; x < 3; ++x) gray->Set(x, y, Gray16{uint16_t(0x1234 * (x + 3 * y + 1))});
  // Alpha runs 0, 0x40, 0x80, 0xC0 across the columns, so the conversion to straight colour is
  // exercised from fully transparent to mostly opaque.
  auto premul = PremulRGBA8Image::Make(Rect(-2, -1, 2, 1));
  for (int64_t y = -1; y < 1; ++y)
    for (int64_t x = -2; x < 2; ++x)
      premul->Set(x, y, PremulRGBA8{uint8_t(x + 2), 7, 1, uint8_t(0x40 * (x + 2))});
  // Gray sources are opaque but still get an alpha channel, and R = G = B.
  Decoded d = WriteAndCheck(*gray);
  for (size_t i = 0; i + 3 < d.rgba.size(); i += 4) {
    EXPECT_EQ(d.rgba[i + 3], 255);
    EXPECT_EQ(d.rgba[i], d.rgba[i + 1]);
  }
  WriteAndCheck(*premul);
}

TEST(WritePng, RandomImagesRoundTrip) {
  struct Case {
    int w, h, range;
  };
  const Case cases[] = {{1, 1, 256}, {2, 3, 256}, {17, 9, 4}, {64, 33, 256}, {100, 50, 2}};
  uint32_t seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " range " << c.range);
    WriteAndCheck(*RandomImage(c.w, c.h, c.range, seed++));
  }
}

enum class Kind { kNoise, kPhoto, kUniform, kFewValues };

std::unique_ptr<StraightRGBA8Image> Picture(int w, int h, Kind kind, uint32_t seed) {
  auto im = StraightRGBA8Image::Make(Rect(0, 0, w, h));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = im->Row(y);
    for (int x = 0; x < w; ++x, p += 4) {
      switch (kind) {
        case Kind::kNoise:
          for (int c = 0; c < 4; ++c) p[c] = uint8_t(rng());
          break;
        case Kind::kPhoto:
          p[0] = uint8_t(x + (rng() & 3));
          p[1] = uint8_t(y + (rng() & 7));
          p[2] = uint8_t((x * y) >> 6);
          p[3] = uint8_t(x < w / 2 ? 255 : 128 + (rng() & 1));
          break;
        case Kind::kUniform:
          p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 255;
          break;
        case Kind::kFewValues:
          for (int c = 0; c < 4; ++c) p[c] = uint8_t(rng() % 3);
          break;
      }
    }
  }
  return im;
}

// Makes every pixel grey (R = G = B): the compressor searches such pictures differently.
void MakeGrey(StraightRGBA8Image& im) {
  const Rectangle b = im.Bounds();
  for (int64_t y = b.Min.Y; y < b.Max.Y; ++y) {
    uint8_t* p = im.Row(y);
    for (int64_t x = b.Min.X; x < b.Max.X; ++x, p += 4) p[1] = p[2] = p[0];
  }
}

// Pictures of every kind the compressor searches differently, across sizes where rows are one
// pixel, where a row crosses the chunk size and where the stream passes a block's symbols: the
// pixels come back, every row's filter is the full-sum rule's and chunks are full-sized.
TEST(WritePng, PicturesOfEveryKindRoundTrip) {
  struct Case {
    int w, h;
    Kind kind;
  };
  const Case cases[] = {
      {1, 57, Kind::kPhoto},    {3, 2, Kind::kFewValues}, {257, 129, Kind::kNoise},
      {640, 480, Kind::kPhoto}, {999, 7, Kind::kUniform}, {70, 300, Kind::kFewValues},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " kind " << int(c.kind));
    WriteAndCheck(*Picture(c.w, c.h, c.kind, seed++));
  }
  // Grey pictures (R = G = B) are searched pixel by pixel as one byte each, until a colour
  // pixel turns up.
  auto grey = Picture(300, 200, Kind::kPhoto, 7);
  MakeGrey(*grey);
  const Bytes grey_file = Write(*grey);
  WriteAndCheck(*grey);
  grey->Row(150)[4 * 150] ^= 1;
  EXPECT_NE(Write(*grey), grey_file);
  WriteAndCheck(*grey);
}

// Giving the picture's rows back as they are filtered changes no byte of the file.
TEST(WritePng, GivingRowsBackWritesTheSameFile) {
  auto im = Picture(1200, 1100, Kind::kPhoto, 12);  // 5 MB, past the step rows go back in
  const Bytes kept = Write(*im);
  RGBA view(*im, RGBA::GiveBackRows::kYes);
  auto png = PreparePngGivingBackRows(view);
  ASSERT_TRUE(png.has_value());
  MemorySink sink;
  ASSERT_TRUE(png->WriteTo(sink).has_value());
  EXPECT_EQ(sink.bytes, kept);
}

// The bytes of a file do not depend on the processor: every filter-choice form this machine
// runs gives the file of the scalar form, through the whole writer (widths around the vector
// forms' steps, each kind of content).
TEST(WritePng, EveryFilterChoiceFormWritesTheSameFile) {
  struct Case {
    int w, h;
    Kind kind;
  };
  const Case cases[] = {{1, 40, Kind::kPhoto},
                        {7, 30, Kind::kNoise},
                        {33, 20, Kind::kFewValues},
                        {640, 480, Kind::kPhoto},
                        {301, 90, Kind::kUniform}};
  uint32_t seed = 40;
  for (const Case& c : cases) {
    auto im = Picture(c.w, c.h, c.kind, seed++);
    RGBA view(*im);
    MemorySink scalar;
    ASSERT_TRUE(WritePngWith(scalar, view, {ChooseFilterScalar}).has_value());
    for (Isa isa : IsasHere()) {
      MemorySink sink;
      ASSERT_TRUE(WritePngWith(sink, view, {ChooseFilterChoiceFor(isa).choose}).has_value());
      EXPECT_EQ(sink.bytes, scalar.bytes) << IsaName(isa) << " " << c.w << "x" << c.h;
    }
    EXPECT_EQ(Write(*im), scalar.bytes) << "the machine's own form";
  }
}

TEST(WritePng, IncompressibleImageSplitsIntoFullIdatChunks) {
  auto im = RandomImage(300, 200, 256, 99);  // ~240 KB of noise
  Decoded d = WriteAndCheck(*im);
  // 200 rows of 1 + 300 * 4 bytes are 240200 bytes, over seven full chunks if nothing compresses.
  // Asking for five leaves room for some compression.
  ASSERT_GE(d.idat_sizes.size(), 5u);
}

// A picture that only has bounds, and counts what the writer asks of it.
class ProbeImage final : public Image {
 public:
  // No pixels are stored, so a test can claim a width of 2^32 without allocating anything.
  explicit ProbeImage(Rectangle r) : r_(r) {}
  Color At(int64_t x, int64_t y) const override {
    ++at_calls;
    return StraightRGBA8{uint8_t(x), uint8_t(y), 0, 255};
  }
  Rectangle Bounds() const override { return r_; }
  const Model& ColorModel() const override {
    ++model_calls;
    return *model;
  }
  std::optional<bool> Opaque() const override {
    ++opaque_calls;
    return opaque;
  }
  // Mutable because the Image methods that count are const.
  mutable int64_t at_calls = 0, model_calls = 0, opaque_calls = 0;
  // Tests replace these two answers before handing the picture to WritePng.
  const Model* model = &StraightRGBA8Model();
  std::optional<bool> opaque = false;

 private:
  Rectangle r_;
};

TEST(WritePng, AsksModelAndOpacityOnceAndEachPixelOnce) {
  ProbeImage im(Rect(-3, 2, 4, 7));
  MemorySink sink;
  ASSERT_TRUE(WritePng(sink, im).has_value());
  EXPECT_EQ(im.model_calls, 1);
  EXPECT_EQ(im.opaque_calls, 1);
  // The counts must be checked before the next line, since ExpectedRGBA calls At for every pixel
  // itself.
  EXPECT_EQ(im.at_calls, 7 * 5);
  EXPECT_EQ(DecodeWritten(sink.bytes).rgba, ExpectedRGBA(im));
}

// The answers decide the layout; any but 8-bit truecolour with alpha is refused before a
// byte is written, and Opaque is asked only of truecolour models.
TEST(WritePng, AnswersDecideTheLayout) {
  struct Case {
    const Model* model;
    std::optional<bool> opaque;
    bool written;
    int64_t opaque_calls;
  };
  // An unknown opacity (nullopt) is written just like false, and only a definite true is refused.
  // Alpha8 counts as truecolour here and is asked. The 16-bit model is asked too, then refused for
  // its depth, while the gray models are refused unasked.
  const Case cases[] = {
      {&StraightRGBA8Model(), false, true, 1},   {&PremulRGBA8Model(), std::nullopt, true, 1},
      {&Alpha8Model(), false, true, 1},          {&StraightRGBA8Model(), true, false, 1},
      {&Gray8Model(), false, false, 0},          {&Gray16Model(), false, false, 0},
      {&StraightRGBA16Model(), false, false, 1},
  };
  for (const Case& c : cases) {
    ProbeImage im(Rect(0, 0, 3, 2));
    im.model = c.model;
    im.opaque = c.opaque;
    RecordingSink sink;
    auto st = WritePng(sink, im);
    EXPECT_EQ(st.has_value(), c.written);
    EXPECT_EQ(im.opaque_calls, c.opaque_calls);
    if (!c.written) {
      EXPECT_EQ(st.error().text, "png: only 8-bit truecolour with alpha is written");
      EXPECT_EQ(sink.calls, 0u);
      EXPECT_EQ(im.at_calls, 0);
    }
  }
}

TEST(WritePng, RefusesBadSizesBeforeWriting) {
  constexpr int64_t k32 = int64_t{1} << 32;
  constexpr int64_t kMin = INT64_MIN;
  struct Case {
    Rectangle r;
    const char* size;
    Error::Kind kind;  // empty or inside out: invalid; more than IHDR can hold: too large
  };
  const Error::Kind invalid = Error::Kind::kInvalid, too_large = Error::Kind::kTooLarge;
  // An empty side takes precedence over an oversized one, so 4294967296x0 is invalid, not too
  // large. 2^32 is the first value that a 32-bit IHDR field cannot hold. In the last case 1 -
  // (-2^63) is 2^63 + 1, which wraps to -2^63 + 1, the width in the text.
  const Case cases[] = {
      {Rect(0, 0, 3, 0), "3x0", invalid},
      {Rect(0, 0, 0, 3), "0x3", invalid},
      {Rect(0, 0, 0, 0), "0x0", invalid},
      {Rect(5, 5, 2, 9), "-3x4", invalid},
      {Rect(0, 0, k32, 0), "4294967296x0", invalid},
      {Rect(0, 0, k32, 1), "4294967296x1", too_large},
      {Rect(0, 0, 1, k32), "1x4294967296", too_large},
      {Rect(-k32, 0, 0, 2), "4294967296x2", too_large},
      // Max - Min wraps around in 64 bits and reads as a negative width.
      {Rect(kMin, 0, 1, 1), "-9223372036854775807x1", invalid},
  };
  for (const Case& c : cases) {
    ProbeImage im(c.r);
    RecordingSink sink;
    auto st = WritePng(sink, RGBA(im));
    ASSERT_FALSE(st.has_value()) << c.size;
    EXPECT_EQ(st.error().text, std::string("png: invalid format: invalid image size: ") + c.size);
    EXPECT_EQ(st.error().kind, c.kind) << c.size;
    EXPECT_EQ(sink.calls, 0u) << c.size;
    EXPECT_EQ(im.at_calls, 0) << c.size;
  }
}

TEST(WritePng, FirstWriteFailureIsReturnedAndEndsWriting) {
  auto im = RandomImage(200, 120, 256, 3);  // several IDAT chunks
  RecordingSink ok;
  ASSERT_TRUE(WritePng(ok, RGBA(*im)).has_value());
  ASSERT_GT(ok.calls, 9u);  // the signature, IHDR, IEND and three writes per full IDAT chunk
  for (size_t n = 1; n <= ok.calls; ++n) {
    RecordingSink sink;
    sink.fail_at = n;
    auto st = WritePng(sink, RGBA(*im));
    ASSERT_FALSE(st.has_value()) << "failing write " << n;
    EXPECT_EQ(st.error().text, "write out.png: No space left on device");
    EXPECT_EQ(st.error().kind, Error::Kind::kIo);
    EXPECT_EQ(sink.calls, n) << "writes went on after write " << n << " failed";
    EXPECT_EQ(sink.writes_after_failure, 0u);
    // What reached the file is the start of the full file, without a complete IEND.
    ASSERT_LE(sink.bytes.size(), ok.bytes.size());
    EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), ok.bytes.begin()));
    EXPECT_LT(sink.bytes.size(), ok.bytes.size());
  }
}

// A reader that shares nothing with this code base agrees on the pixels.
TEST(WritePng, IndependentDecoderReadsOutput) {
  if (std::system("/usr/bin/python3 -c 'import png' 2>/dev/null") != 0) {
    GTEST_SKIP() << "/usr/bin/python3 with pypng not available";
  }
  // The index picks the range, so the sizes alternate between 5 and 256. The last one is noise of
  // about 144 KB, enough to need several IDAT chunks.
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 5}, {61, 47}, {300, 120}};
  int i = 0;
  for (auto [w, h] : sizes) {
    auto im = RandomImage(w, h, i % 2 ? 256 : 5, 40 + i);
    Bytes file = Write(*im);
    // The process id and the index keep names apart when several test processes share the
    // temporary directory.
    std::string path = ::testing::TempDir() + "pngout_indep_" + std::to_string(getpid()) + "_" +
                       std::to_string(i++) + ".png";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    std::string cmd =
        "/usr/bin/python3 -c \"import png,sys\n"
        "w,h,rows,info=png.Reader(filename=sys.argv[1]).read()\n"
        "assert info['bitdepth']==8 and info['alpha'] and not info['greyscale']\n"
        "sys.stdout.write('%d %d '%(w,h)+''.join(bytes(r).hex() for r in rows))\" " +
        path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    // The output was read to its end first, so the child cannot be left blocked on a full pipe. A
    // failed assert or a decoding error in the script shows up as a nonzero status.
    EXPECT_EQ(pclose(p), 0) << "pypng refused " << path;
    std::remove(path.c_str());

    std::string want = std::to_string(w) + " " + std::to_string(h) + " ";
    static const char* kHex = "0123456789abcdef";
    // High digit first and in lower case, to match Python's bytes.hex(): 0xA3 becomes "a3".
    for (uint8_t b : ExpectedRGBA(*im)) want += {kHex[b >> 4], kHex[b & 15]};
    EXPECT_EQ(out, want) << w << "x" << h;
  }
}

// Noise compresses to stored blocks, so the stream is the raw data plus 16 bytes of framing:
// 368 rows of 22 pixels (32752 bytes) give 32768, one row of 8188 pixels gives 32769.
TEST(WritePng, StreamLengthAtChunkBoundary) {
  struct Case {
    int w, h;
    size_t stream;
    std::vector<size_t> chunks;
  };
  // A row is its filter byte plus 4 bytes per pixel: 368 * (1 + 88) = 32752 and 1 + 32752 = 32753.
  // With the framing, the first stream fills one chunk exactly and the second spills a single byte
  // into another.
  const Case cases[] = {{22, 368, 32768, {32768}}, {8188, 1, 32769, {32768, 1}}};
  for (const Case& c : cases) {
    Decoded d = WriteAndCheck(*RandomImage(c.w, c.h, 256, 5));
    // Stops here if the stream length differs, because the expected chunk sizes hold only for
    // these exact lengths.
    ASSERT_EQ(d.zlib.size(), c.stream) << "the compressor no longer stores noise as is";
    EXPECT_EQ(d.idat_sizes, c.chunks);
  }
}

}  // namespace
}  // namespace tp
