#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "per_inflater.h"
#include "png_test_util.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

class PngReader : public PerInflater {};
INSTANTIATE_TEST_SUITE_P(Inflaters, PngReader, EveryInflater(), InflaterName);

// Every colour type, bit depth and interlace method, with and without tRNS, as written by
// pypng, compared with the samples pypng reads back.
TEST_P(PngReader, MatchesIndependentDecoderOnEveryFormat) {
  const fs::path dir = TP_PNG_FIXTURES;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".png") continue;
    SCOPED_TRACE(entry.path().filename().string());
    Expectation e;
    ASSERT_TRUE(LoadExpectation(fs::path(entry.path()).replace_extension(".txt"), &e));
    auto im = Decode(ReadFile(entry.path()));
    ASSERT_TRUE(im) << im.error().text;
    EXPECT_EQ(CompareImage(**im, e), "");
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no fixtures in " << dir;
}

// Public test images: broken ones must fail cleanly, the rest must decode, and where the
// independent decoder reads them too, to the same pixels.
TEST_P(PngReader, Corpus) {
  const fs::path corpus = TP_PNG_CORPUS;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::ifstream list(fs::path(TP_PNG_FIXTURES) / "corpus.txt");
  std::string rel, expect;
  int seen = 0;
  while (list >> rel >> expect) {
    SCOPED_TRACE(rel);
    ++seen;
    auto im = Decode(ReadFile(corpus / rel));
    // Of the deliberately broken files, only the one whose chunks are all legal (empty
    // ancillary chunks, each with a correct CRC) decodes.
    const bool broken =
        (rel.starts_with("testpngs/crashers/") && !rel.ends_with("/empty_ancillary_chunks.png")) ||
        fs::path(rel).filename().string().starts_with("x");
    if (broken) {
      EXPECT_FALSE(im) << "decoded a broken file";
      continue;
    }
    ASSERT_TRUE(im) << im.error().text;
    if (expect == "-") continue;
    Expectation e;
    ASSERT_TRUE(LoadExpectation(expect, &e));
    EXPECT_EQ(CompareImage(**im, e), "");
  }
  EXPECT_GT(seen, 0);
}

// Packs one row of 8- or 16-bit samples into bytes.
Bytes PackRow(const std::vector<uint32_t>& samples, int depth) {
  Bytes b;
  for (uint32_t s : samples) {
    if (depth == 16) b.push_back(uint8_t(s >> 8));
    b.push_back(uint8_t(s));
  }
  return b;
}

uint8_t PaethPredict(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Applies filter `type` to `row` given the row above, as an encoder would.
Bytes FilterRow(int type, const Bytes& row, const Bytes& above, int bpp) {
  Bytes out = {uint8_t(type)};
  for (size_t i = 0; i < row.size(); ++i) {
    int a = i >= size_t(bpp) ? row[i - bpp] : 0, b = above[i];
    int c = i >= size_t(bpp) ? above[i - bpp] : 0;
    int pred = type == 1   ? a
               : type == 2 ? b
               : type == 3 ? (a + b) / 2
               : type == 4 ? PaethPredict(a, b, c)
                           : 0;
    out.push_back(uint8_t(row[i] - pred));
  }
  return out;
}

// Every filter type at every byte distance the formats have (1, 2, 3, 4, 6 and 8 bytes).
TEST_P(PngReader, UndoesEveryFilterAtEveryPixelSize) {
  struct Format {
    int color_type, depth, channels;
  };
  const Format formats[] = {{0, 8, 1}, {0, 16, 1}, {2, 8, 3}, {2, 16, 3},
                            {4, 8, 2}, {4, 16, 2}, {6, 8, 4}, {6, 16, 4}};
  std::mt19937 rng(7);
  for (const Format& f : formats) {
    SCOPED_TRACE("color type " + std::to_string(f.color_type) + " depth " +
                 std::to_string(f.depth));
    Expectation e;
    e.width = 7;
    e.height = 15;  // three rows of each filter type
    e.color_type = f.color_type;
    e.depth = f.depth;
    const int bpp = f.channels * f.depth / 8;
    Bytes raw, above(size_t(e.width * bpp), 0);
    for (int y = 0; y < e.height; ++y) {
      std::vector<uint32_t> samples(size_t(e.width * f.channels));
      // Extremes next to each other make the filters' byte arithmetic wrap.
      for (auto& s : samples)
        s = (rng() % 3 == 0) ? ((1u << f.depth) - 1) : rng() % (1u << f.depth);
      Bytes row = PackRow(samples, f.depth);
      Bytes filtered = FilterRow(y % 5, row, above, bpp);
      raw.insert(raw.end(), filtered.begin(), filtered.end());
      above = row;
      e.rows.push_back(samples);
    }
    auto im = Decode(Png({IhdrChunk(e.width, e.height, uint8_t(f.depth), uint8_t(f.color_type)),
                          Chunk("IDAT", Zlib(raw)), IendChunk()}));
    ASSERT_TRUE(im) << im.error().text;
    EXPECT_EQ(CompareImage(**im, e), "");
  }
}

// An 8-bit indexed image (filter None rows) with the given palette bytes and indices.
Bytes IndexedPng(const Bytes& plte, const Bytes* trns, const std::vector<Bytes>& rows,
                 uint8_t depth = 8) {
  Bytes raw;
  for (const Bytes& r : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), r.begin(), r.end());
  }
  std::vector<Bytes> chunks = {
      IhdrChunk(uint32_t(depth == 8 ? rows[0].size() : 1), uint32_t(rows.size()), depth, 3),
      Chunk("PLTE", plte)};
  if (trns) chunks.push_back(Chunk("tRNS", *trns));
  chunks.push_back(Chunk("IDAT", Zlib(raw)));
  chunks.push_back(IendChunk());
  return Png(chunks);
}

const PalettedImage& AsPaletted(const Image& im) { return dynamic_cast<const PalettedImage&>(im); }

TEST_P(PngReader, PaletteGrowsToLargestIndexUsed) {
  auto im = Decode(IndexedPng({1, 2, 3, 4, 5, 6}, nullptr, {{0, 1, 5, 1}}));
  ASSERT_TRUE(im) << im.error().text;
  const auto& p = AsPaletted(**im);
  ASSERT_EQ(p.palette.size(), 6u);
  EXPECT_EQ(p.palette[1], Color(PremulRGBA8{4, 5, 6, 255}));
  for (int i = 2; i < 6; ++i) EXPECT_EQ(p.palette[i], Color(PremulRGBA8{0, 0, 0, 255}));
  EXPECT_EQ(p.At(2, 0), Color(PremulRGBA8{0, 0, 0, 255}));
}

TEST_P(PngReader, TransparencyLongerThanPaletteRevealsEntries) {
  Bytes trns = {10, 20, 30, 40};
  auto im = Decode(IndexedPng({1, 2, 3, 4, 5, 6}, &trns, {{0, 1}}));
  ASSERT_TRUE(im) << im.error().text;
  const auto& p = AsPaletted(**im);
  ASSERT_EQ(p.palette.size(), 4u);
  EXPECT_EQ(p.palette[0], Color(StraightRGBA8{1, 2, 3, 10}));
  EXPECT_EQ(p.palette[1], Color(StraightRGBA8{4, 5, 6, 20}));
  EXPECT_EQ(p.palette[2], Color(StraightRGBA8{0, 0, 0, 30}));
  EXPECT_EQ(p.palette[3], Color(StraightRGBA8{0, 0, 0, 40}));
}

// Interlaced: the palette reaches the largest index of any pass; index 3 sits only in pass 7.
TEST_P(PngReader, InterlacedPaletteGrowthSpansPasses) {
  // 1x2 image, 2-bit: pass 1 holds (0,0), pass 7 holds (0,1).
  Bytes raw = {0, 0x00, 0, 0xc0};
  auto im = Decode(Png(
      {IhdrChunk(1, 2, 2, 3, 1), Chunk("PLTE", {9, 9, 9}), Chunk("IDAT", Zlib(raw)), IendChunk()}));
  ASSERT_TRUE(im) << im.error().text;
  EXPECT_EQ(AsPaletted(**im).palette.size(), 4u);
  EXPECT_EQ((*im)->At(0, 0), Color(PremulRGBA8{9, 9, 9, 255}));
}

TEST_P(PngReader, KeysCompareScaledGreyAndLowBytesOfColour) {
  {  // 1-bit grey with key 1: white becomes transparent, black stays opaque.
    Bytes raw = {0, 0x80};
    auto im = Decode(
        Png({IhdrChunk(2, 1, 1, 0), Chunk("tRNS", {0, 1}), Chunk("IDAT", Zlib(raw)), IendChunk()}));
    ASSERT_TRUE(im) << im.error().text;
    EXPECT_EQ((*im)->At(0, 0), Color(StraightRGBA8{255, 255, 255, 0}));
    EXPECT_EQ((*im)->At(1, 0), Color(StraightRGBA8{0, 0, 0, 255}));
  }
  {  // 8-bit truecolour: key (258, 772, 1286) matches the pixel (2, 4, 6).
    Bytes raw = {0, 2, 4, 6, 2, 4, 7};
    auto im = Decode(Png({IhdrChunk(2, 1, 8, 2), Chunk("tRNS", {1, 2, 3, 4, 5, 6}),
                          Chunk("IDAT", Zlib(raw)), IendChunk()}));
    ASSERT_TRUE(im) << im.error().text;
    EXPECT_EQ((*im)->At(0, 0), Color(StraightRGBA8{2, 4, 6, 0}));
    EXPECT_EQ((*im)->At(1, 0), Color(StraightRGBA8{2, 4, 7, 255}));
  }
}

// Files that are unusual but valid, each built from a small RGB image.
TEST_P(PngReader, AcceptsUnusualButValidLayouts) {
  const Bytes raw = {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12};  // 2x2 RGB, filter None
  const Bytes z = Zlib(raw);
  const Bytes head = IhdrChunk(2, 2, 8, 2);
  const Bytes idat = Chunk("IDAT", z);
  const Bytes half1 = Chunk("IDAT", Bytes(z.begin(), z.begin() + 5));
  const Bytes half2 = Chunk("IDAT", Bytes(z.begin() + 5, z.end()));
  const Bytes empty = Chunk("IDAT", {});
  const Bytes end = IendChunk();
  Bytes dict = {0x78, 0xbb, 0, 0, 0, 1};  // preset dictionary flag with the empty dictionary
  dict.insert(dict.end(), z.begin() + 2, z.end());
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"private chunk before IHDR", Png({Chunk("prVt", {1, 2}), head, idat, end})},
      {"unknown critical chunk after IDAT", Png({head, idat, Chunk("ABCD", {5}), end})},
      {"bytes after IEND", Concat({Png({head, idat, end}), {1, 2, 3}})},
      {"stream split over IDAT chunks", Png({head, half1, half2, end})},
      {"empty IDAT first", Png({head, empty, half1, empty, half2, end})},
      {"empty IDAT after the data", Png({head, idat, empty, end})},
      {"later IDAT with junk skipped",
       Png({head, idat, Chunk("tEXt", {}), Chunk("IDAT", {1}), end})},
      {"PLTE in truecolour ignored", Png({head, Chunk("PLTE", {9, 9, 9}), idat, end})},
      {"tRNS after PLTE in truecolour",
       Png({head, Chunk("PLTE", {9, 9, 9}), Chunk("tRNS", {0, 99, 0, 99, 0, 99}), idat, end})},
      {"empty preset dictionary", Png({head, Chunk("IDAT", dict), end})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto im = Decode(c.file);
    ASSERT_TRUE(im) << im.error().text;
    EXPECT_EQ(ToStraightRGBA8((*im)->At(0, 0)), (StraightRGBA8{1, 2, 3, 255}));
    EXPECT_EQ(ToStraightRGBA8((*im)->At(1, 1)), (StraightRGBA8{10, 11, 12, 255}));
  }
}

// The compressed stream cut into IDAT chunks at every place: the inflater takes input a chunk at
// a time and may hold bytes of one chunk while the next arrives, and the checksum after the
// body may be spread over chunks too. Every cut gives the picture of the unbroken file.
TEST_P(PngReader, StreamCutAnywhereIntoIdatChunks) {
  const uint32_t w = 40, h = 12;
  Bytes raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(uint8_t(y % 5));
    for (uint32_t i = 0; i < w * 4; ++i) raw.push_back(uint8_t((i * 7 + y * 13) ^ (i >> 3)));
  }
  const Bytes z = Zlib(raw);
  const Bytes head = IhdrChunk(w, h, 8, 6);
  const Bytes end = IendChunk();
  auto whole = Decode(Png({head, Chunk("IDAT", z), end}));
  ASSERT_TRUE(whole) << whole.error().text;
  auto same = [&](const Bytes& file) {
    auto im = Decode(file);
    if (!im) return im.error().text;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        if (ToStraightRGBA8((*im)->At(x, y)) != ToStraightRGBA8((*whole)->At(x, y))) {
          return "pixel " + std::to_string(x) + "," + std::to_string(y);
        }
      }
    }
    return std::string("ok");
  };
  for (size_t cut = 1; cut < z.size(); ++cut) {
    const Bytes a(z.begin(), z.begin() + cut), b(z.begin() + cut, z.end());
    EXPECT_EQ(same(Png({head, Chunk("IDAT", a), Chunk("IDAT", b), end})), "ok") << "cut " << cut;
  }
  std::vector<Bytes> singles = {head};
  for (uint8_t byte : z) singles.push_back(Chunk("IDAT", {byte}));
  singles.push_back(end);
  EXPECT_EQ(same(Png(singles)), "ok") << "one byte a chunk";
}

// The picture cannot be had, or it can and its data runs out.
testing::AssertionResult TooLargeOrShort(const Result<std::unique_ptr<Image>>& r) {
  if (r) return testing::AssertionFailure() << "decoded";
  const Error& e = r.error();
  if ((e.kind == Error::Kind::kTooLarge && e.text == "png: unsupported feature: image too large") ||
      (e.kind == Error::Kind::kInvalid && e.text == "png: invalid format: not enough pixel data")) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << KindName(e.kind) << ": " << e.text;
}

// A header that promises a vast picture with a few bytes of data must fail fast and cheaply.
TEST_P(PngReader, HugeDimensionsWithLittleDataFailCleanly) {
  for (uint8_t ct : {0, 2, 3, 6}) {
    SCOPED_TRACE(int(ct));
    std::vector<Bytes> chunks = {IhdrChunk(1u << 30, 1u << 29, 8, ct)};
    if (ct == 3) chunks.push_back(Chunk("PLTE", {0, 0, 0}));
    chunks.push_back(Chunk("IDAT", Zlib({0, 0, 0, 0})));
    chunks.push_back(IendChunk());
    EXPECT_TRUE(TooLargeOrShort(Decode(Png(chunks))));
  }
  // Large enough to be allocated lazily on most machines: the untouched memory costs nothing.
  EXPECT_TRUE(TooLargeOrShort(Decode(
      Png({IhdrChunk(30000, 30000, 8, 6), Chunk("IDAT", Zlib({0, 1, 2, 3})), IendChunk()}))));
}

}  // namespace
}  // namespace tp::test
