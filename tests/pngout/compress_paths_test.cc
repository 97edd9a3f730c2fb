#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "png_reader.h"
#include "pngout/writepng.h"
#include "tintpress/rgba.h"

namespace tp {
namespace {

using test::Decoded;
using test::DecodeWritten;
using test::NaiveChoice;
using Bytes = std::vector<uint8_t>;

constexpr PngWriteOptions kStreaming{.whole_budget = 0, .whole_min = 0};
constexpr PngWriteOptions kWhole{.whole_budget = std::numeric_limits<uint64_t>::max(),
                                 .whole_min = 0};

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

Bytes WriteWith(const Image& picture, const PngWriteOptions& options) {
  MemorySink sink;
  auto st = WritePngWith(sink, RGBA(picture), options);
  EXPECT_TRUE(st.has_value()) << st.error().text;
  return sink.bytes;
}

void ExpectChunkRule(const Decoded& d) {
  ASSERT_FALSE(d.idat_sizes.empty());
  for (size_t i = 0; i + 1 < d.idat_sizes.size(); ++i) EXPECT_EQ(d.idat_sizes[i], 32768u) << i;
  EXPECT_GE(d.idat_sizes.back(), 1u);
  EXPECT_LE(d.idat_sizes.back(), 32768u);
}

// Both paths must carry the same uncompressed rows (filter bytes included) in a valid
// zlib stream cut into full-sized chunks, in the very same bytes.
TEST(CompressPaths, WholeAndStreamingCarryTheSameRows) {
  struct Case {
    int w, h;
    Kind kind;
  };
  const Case cases[] = {
      {1, 1, Kind::kNoise},        {1, 57, Kind::kPhoto},    {3, 2, Kind::kFewValues},
      {22, 368, Kind::kNoise},     {8188, 1, Kind::kNoise},  {300, 200, Kind::kPhoto},
      {257, 129, Kind::kNoise},    {640, 480, Kind::kPhoto}, {999, 7, Kind::kUniform},
      {70, 300, Kind::kFewValues},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " kind " << int(c.kind));
    auto im = Picture(c.w, c.h, c.kind, seed++);
    const Bytes whole = WriteWith(*im, kWhole);
    const Bytes streamed = WriteWith(*im, kStreaming);
    Decoded dw = DecodeWritten(whole);
    Decoded ds = DecodeWritten(streamed);
    EXPECT_EQ(dw.raw, ds.raw);
    EXPECT_EQ(dw.rgba, ds.rgba);
    EXPECT_EQ(whole, streamed);
    ASSERT_EQ(ds.rgba.size(), size_t(c.w) * c.h * 4);
    EXPECT_TRUE(std::equal(ds.rgba.begin(), ds.rgba.end(), im->Row(0)));
    ExpectChunkRule(dw);
    ExpectChunkRule(ds);
    // Signature and IHDR (33 bytes) and IEND (12) do not depend on the compressor.
    ASSERT_GT(whole.size(), 45u);
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 33, streamed.begin()));
    EXPECT_TRUE(std::equal(whole.end() - 12, whole.end(), streamed.end() - 12));
    const size_t n = size_t(c.w) * 4;
    for (size_t y = 0; y < dw.filters.size(); ++y) {
      const uint8_t* prev = y ? &dw.rgba[(y - 1) * n] : nullptr;
      ASSERT_EQ(int(dw.filters[y]), NaiveChoice(&dw.rgba[y * n], prev, n)) << "row " << y;
    }
  }
}

// Grey pictures, searched pixel by pixel as one byte each, give the same bytes on both paths
// too, and so does a grey picture turned colour by one pixel late in it.
TEST(CompressPaths, GreyPicturesGiveTheSameBytesOnBothPaths) {
  auto im = Picture(300, 200, Kind::kPhoto, 7);
  MakeGrey(*im);
  const Bytes grey = WriteWith(*im, kWhole);
  EXPECT_EQ(grey, WriteWith(*im, kStreaming));
  EXPECT_EQ(DecodeWritten(grey).rgba, Bytes(im->Row(0), im->Row(0) + 300 * 200 * 4));
  im->Row(150)[4 * 150] ^= 1;
  const Bytes colour = WriteWith(*im, kWhole);
  EXPECT_EQ(colour, WriteWith(*im, kStreaming));
  EXPECT_NE(colour, grey);
  EXPECT_EQ(DecodeWritten(colour).rgba, Bytes(im->Row(0), im->Row(0) + 300 * 200 * 4));
}

// The default limits send mid-sized pictures through the whole-picture compressor and small
// ones through streaming.
TEST(CompressPaths, DefaultsPickByFilteredSize) {
  auto small = Picture(100, 100, Kind::kPhoto, 3);  // 40100 filtered bytes
  auto mid = Picture(700, 400, Kind::kPhoto, 4);    // 1120400 filtered bytes
  auto taken = [](const Image& im, const PngWriteOptions& options) {
    RGBA view(im);
    auto png = PreparePng(view, options);
    EXPECT_TRUE(png.has_value());
    return png ? png->Taken() : PreparedPng::Path::kStreamRows;
  };
  EXPECT_EQ(taken(*small, {}), PreparedPng::Path::kStreamRows);
  EXPECT_EQ(taken(*mid, {}), PreparedPng::Path::kWhole);
  // A budget below the picture's filtered size streams it.
  EXPECT_EQ(taken(*mid, {.whole_budget = 1120399, .whole_min = 0}), PreparedPng::Path::kStreamRows);
  EXPECT_EQ(taken(*mid, {.whole_budget = 1120400, .whole_min = 0}), PreparedPng::Path::kWhole);
  MemorySink a;
  ASSERT_TRUE(WritePng(a, RGBA(*mid)).has_value());
  EXPECT_EQ(a.bytes, WriteWith(*mid, kStreaming));
}

// The whole-picture path is taken only where the memory available holds the filtered copy and
// room for its compressed stream beside what stays in use and the fixed part.
TEST(CompressPaths, PlanFollowsTheMemoryAvailable) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kNone = MemoryBudget::kUnlimited;
  struct Case {
    uint64_t filtered, in_use, available;
    bool whole;
    uint64_t room;
  };
  const Case cases[] = {
      {1000 * kMiB, 0, kNone, true, kNone - kFixedMemory - 1000 * kMiB},
      // The picture in 1.5 GiB: the filtered gigabyte fits with half a gigabyte to spare.
      {1024 * kMiB, 0, 1536 * kMiB, true, 496 * kMiB},
      // Held buffers count; the filtered copy needs an eighth of itself again for the stream.
      {1024 * kMiB, 400 * kMiB, 1536 * kMiB, false, 0},
      {800 * kMiB, 0, 900 * kMiB + kFixedMemory, false, 0},
      {800 * kMiB, 0, 900 * kMiB + kFixedMemory + 64, true, 100 * kMiB + 64},
      {1 * kMiB, 0, kFixedMemory, false, 0},
      {1 * kMiB, kNone - 1, kNone, false, 0},
      // Below the smallest worthwhile size the budget does not matter.
      {100 << 10, 0, kNone, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.filtered << " filtered, " << c.in_use << " held, "
                                      << c.available << " available");
    const CompressionPlan plan =
        PlanCompression(c.filtered, c.in_use, {.hard = kNone, .available = c.available}, {});
    EXPECT_EQ(plan.whole, c.whole);
    if (c.whole) {
      EXPECT_EQ(plan.compressed_room, c.room);
    }
  }
  // The fixed limits still apply.
  EXPECT_FALSE(PlanCompression(2 * kMiB, 0, {}, {.whole_budget = kMiB}).whole);
}

// A compressed stream that outgrows its room sends the filtered rows through the streaming
// compressor instead: the same rows, a valid file, nothing lost.
TEST(CompressPaths, StreamThatOutgrowsItsRoomStreamsTheFilteredRows) {
  auto im = Picture(640, 480, Kind::kNoise, 11);  // 1.2 MB filtered, all but incompressible
  const uint64_t filtered = 480 * (1 + 640 * 4);
  // Room for an eighth of the rows and the row buffers: enough to try, too little for noise.
  const MemoryBudget tight{
      .hard = MemoryBudget::kUnlimited,
      .available = BuffersInUse() + kFixedMemory + filtered + filtered / 8 + (64 << 10)};
  const RGBA view(*im);
  auto png = PreparePng(view, {.whole_min = 0, .memory = tight});
  ASSERT_TRUE(png.has_value()) << png.error().text;
  EXPECT_EQ(png->Taken(), PreparedPng::Path::kStreamFiltered);
  MemorySink sink;
  ASSERT_TRUE(png->WriteTo(sink).has_value());
  EXPECT_EQ(sink.bytes, WriteWith(*im, kStreaming));
}

// Giving the picture's rows back as they are filtered changes no byte of the file, on either
// path.
TEST(CompressPaths, GivingRowsBackWritesTheSameFile) {
  auto im = Picture(1200, 1100, Kind::kPhoto, 12);  // 5 MB, past the step rows go back in
  const Bytes kept = WriteWith(*im, {});
  const Bytes streamed = WriteWith(*im, kStreaming);
  for (const PngWriteOptions& options : {PngWriteOptions{}, kStreaming}) {
    auto copy = Picture(1200, 1100, Kind::kPhoto, 12);
    RGBA view(*copy, RGBA::GiveBackRows::kYes);
    auto png = PreparePngGivingBackRows(view, options);
    ASSERT_TRUE(png.has_value());
    MemorySink sink;
    ASSERT_TRUE(png->WriteTo(sink).has_value());
    EXPECT_EQ(sink.bytes, options.whole_budget == 0 ? streamed : kept);
  }
}

// Fails one write; the error comes back and nothing more is written.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(size_t fail_at) : fail_at_(fail_at) {}
  Status Write(std::span<const uint8_t> data) override {
    if (++calls >= fail_at_)
      return Fail(Error::Kind::kIo, "write out.png: No space left on device");
    bytes.insert(bytes.end(), data.begin(), data.end());
    return {};
  }
  size_t calls = 0;
  Bytes bytes;

 private:
  size_t fail_at_;
};

TEST(CompressPaths, WholePictureStopsAtFirstFailedWrite) {
  auto im = Picture(200, 150, Kind::kNoise, 9);  // four IDAT chunks
  const Bytes full = WriteWith(*im, kWhole);
  FailingSink probe(SIZE_MAX);
  ASSERT_TRUE(WritePngWith(probe, RGBA(*im), kWhole).has_value());
  ASSERT_GT(probe.calls, 13u);
  for (size_t k = 1; k <= probe.calls; ++k) {
    FailingSink sink(k);
    auto st = WritePngWith(sink, RGBA(*im), kWhole);
    ASSERT_FALSE(st.has_value()) << k;
    EXPECT_EQ(st.error().text, "write out.png: No space left on device");
    EXPECT_EQ(sink.calls, k) << "writes went on after write " << k << " failed";
    EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), full.begin()));
  }
}

}  // namespace
}  // namespace tp
