/*
 * Checks the JPEG reader by decoding fixture files, patched copies of them and a block built bit
 * by bit, then comparing the results with reference pixels, a second decode of an equivalent file,
 * or expected colours and error texts. Many tests go through MustDecode, which turns a failed
 * decode into a null image, and flatten pictures to RGBA for MaxDiff or plain equality. Header
 * patches rest on byte offsets counted from the marker that FindMarker returns. ExpectRowsMatchAt
 * holds the two ways of reading pixels, by row and by point, to the same bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imagemodel/color.h"
#include "imagemodel/image.h"
#include "input/decode.h"
#include "input/jpeg/jpeg.h"
#include "input/lookahead.h"
#include "jpeg_builder.h"
#include "tests/jpeg/jpeg_support.h"

namespace tp::jpegtest {
namespace {

// Largest per-byte difference between two RGBA pictures, or -1 when their sizes differ.
int MaxDiff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return -1;
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

// The row conversion of a decoded picture gives the bytes of At plus the conversion.
void ExpectRowsMatchAt(const Image& im) {
  const Rectangle b = im.Bounds();
  std::vector<uint8_t> got(size_t(4 * b.Width())), want(got.size());
  for (int64_t y = b.Min.Y; y < b.Max.Y; ++y) {
    im.RowToStraightRGBA8(y, got.data());
    ReferenceRowToStraightRGBA8(im, y, want.data());
    ASSERT_EQ(got, want) << "row " << y;
  }
}

// Records a failure with the reader's text and returns null, since the ASSERT macros need a void
// function; the ASSERT_TRUE checks on the pointer in the tests then stop the test.
std::unique_ptr<Image> MustDecode(const Bytes& data) {
  auto im = Decode(data);
  EXPECT_TRUE(im.has_value()) << (im ? "" : im.error().text);
  return im ? std::move(*im) : nullptr;
}

// Only the inverse DCTs (and, for colour, the Y'CbCr arithmetic) differ from djpeg's; each
// step rounds by at most one, which Y'CbCr to RGB can stretch to a few levels.
struct Reference {
  const char* jpeg;
  const char* pnm;
  const Model* model;
  int tolerance;
};

class AgainstDjpeg : public testing::TestWithParam<Reference> {};

TEST_P(AgainstDjpeg, PixelsMatchWithinRounding) {
  const Reference& r = GetParam();
  auto im = MustDecode(Fixture(r.jpeg));
  ASSERT_TRUE(im);
  Pnm want = ReadPnm(FixtureDir() + "/" + r.pnm);
  EXPECT_EQ(im->Bounds(), Rect(0, 0, want.width, want.height));
  EXPECT_EQ(&im->ColorModel(), r.model);
  EXPECT_LE(MaxDiff(ToRGBA(*im), want.rgba), r.tolerance);
  // MaxDiff answers -1 for pictures of different sizes, which would satisfy the upper bound above;
  // this lower bound turns that into a failure.
  EXPECT_GE(MaxDiff(ToRGBA(*im), want.rgba), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, AgainstDjpeg,
    testing::Values(Reference{"ycc_1x1.jpg", "ycc_1x1.ppm", &YCbCr8Model(), 4},
                    Reference{"ycc_1x2.jpg", "ycc_1x2.ppm", &YCbCr8Model(), 4},
                    Reference{"ycc_2x1.jpg", "ycc_2x1.ppm", &YCbCr8Model(), 4},
                    Reference{"ycc_2x2.jpg", "ycc_2x2.ppm", &YCbCr8Model(), 4},
                    Reference{"ycc_4x1.jpg", "ycc_4x1.ppm", &YCbCr8Model(), 4},
                    Reference{"ycc_4x2.jpg", "ycc_4x2.ppm", &YCbCr8Model(), 4},
                    Reference{"gray.jpg", "gray_ref.pgm", &Gray8Model(), 1},
                    Reference{"rgb.jpg", "rgb.ppm", &PremulRGBA8Model(), 1},
                    Reference{"rgb_2x2.jpg", "rgb_2x2.ppm", &PremulRGBA8Model(), 1},
                    Reference{"restart_mcu.jpg", "restart_mcu.ppm", &YCbCr8Model(), 4},
                    Reference{"restart_row.jpg", "restart_row.ppm", &YCbCr8Model(), 4},
                    Reference{"separate_scans.jpg", "separate_scans.ppm", &YCbCr8Model(), 4},
                    Reference{"extended.jpg", "extended.ppm", &YCbCr8Model(), 4}),
    [](const testing::TestParamInfo<Reference>& info) {
      // GoogleTest takes only letters, digits and underscores in these names, so the extension
      // goes: "ycc_1x1.jpg" becomes "ycc_1x1". The stems must also differ from each other.
      std::string n = info.param.jpeg;
      return n.substr(0, n.find('.'));
    });

TEST(JpegReader, ProgressiveFilesDecodeLikeTheirSequentialTwins) {
  const std::pair<const char*, const char*> twins[] = {
      {"prog_2x2.jpg", "ycc_2x2.jpg"},
      {"prog_approx.jpg", "ycc_2x2.jpg"},
      {"prog_separate_restart.jpg", "ycc_4x2.jpg"},
      {"prog_gray.jpg", "gray.jpg"},
      {"prog_rgb.jpg", "rgb_2x2.jpg"},
      {"prog_cmyk.jpg", "cmyk.jpg"},
      {"prog_cjpeg.jpg", "prog_cjpeg_twin.jpg"},
  };
  for (auto [progressive, sequential] : twins) {
    auto p = MustDecode(Fixture(progressive));
    auto s = MustDecode(Fixture(sequential));
    ASSERT_TRUE(p && s) << progressive;
    EXPECT_EQ(&p->ColorModel(), &s->ColorModel()) << progressive;
    EXPECT_EQ(p->Bounds(), s->Bounds()) << progressive;
    // No tolerance here: both pictures come from the same reader, so equal coefficients must give
    // equal bytes, however many scans delivered them.
    EXPECT_TRUE(ToRGBA(*p) == ToRGBA(*s)) << progressive;
  }
  // And against an independent decoder, as for sequential files.
  auto im = MustDecode(Fixture("prog_cjpeg.jpg"));
  EXPECT_LE(MaxDiff(ToRGBA(*im), ReadPnm(FixtureDir() + "/prog_cjpeg.ppm").rgba), 4);
}

// A one-block grey file built bit by bit: quantisation steps of 1, a DC table whose one code
// (0) means a 16-bit difference, an AC table with 0 = run 0 size 15 and 10 = end of block.
class OneBlock {
 public:
  explicit OneBlock(uint8_t sof) {
    d_.reserve(256);
    d_.push_back(0xFF);
    d_.push_back(0xD8);
    // The first byte holds precision and table number, the other 64 the steps. With steps of 1, a
    // coefficient keeps its coded value through dequantisation.
    Bytes q(65, 1);
    q[0] = 0;
    Segment(0xDB, q);
    Segment(sof, {8, 0, 8, 0, 8, 1, 1, 0x11, 0});
    // A table body is a class and number byte, sixteen counts of codes per length, then the
    // symbols. The resize to 17 zeroes the unused counts, so the 16 pushed afterwards is the
    // symbol of the single one-bit code.
    Bytes dc = {0x00, 1};
    dc.resize(17, 0);
    dc.push_back(16);
    Segment(0xC4, dc);
    // One code of one bit and one of two bits; codes are handed out in order of length, so 0
    // stands for 0x0F and 10 for 0x00.
    Bytes ac = {0x10, 1, 1};
    ac.resize(17, 0);
    ac.push_back(0x0F);
    ac.push_back(0x00);
    Segment(0xC4, ac);
  }
  // Appends one scan of coefficients ss to se. The bits are text, one character per bit, so the
  // caller spells out both the Huffman codes and the extra bits that follow them.
  void Scan(uint8_t ss, uint8_t se, const std::string& bits) {
    Segment(0xDA, {1, 1, 0x00, ss, se, 0x00});
    test::JpegBits coded;
    for (char c : bits) coded.Put(c == '1', 1);
    const Bytes data = coded.Done();
    d_.insert(d_.end(), data.begin(), data.end());
  }
  // Adds the end marker to the builder's own bytes and returns a copy, so it belongs after the
  // last Scan and is called once per file.
  Bytes End() {
    d_.push_back(0xFF);
    d_.push_back(0xD9);
    return d_;
  }

 private:
  void Segment(uint8_t marker, const Bytes& body) { test::Segment(d_, marker, body); }
  Bytes d_;
};

TEST(JpegReader, ProgressiveCoefficientsBeyondSixteenBitsKeepTheirValues) {
  // DC -65535 (a 16-bit difference of all zero bits) and +32767 at the first AC position: the
  // sum only comes out right if the DC value, which 16 bits cannot hold, is kept whole.
  const std::string dc = "0" + std::string(16, '0'), ac = "0" + std::string(15, '1');
  // A 16-bit field of zeros decodes as 0 - 65535 = -65535, and fifteen ones as 32767. Cut to 16
  // bits, -65535 would turn into 1. Marker 0xC1 is an extended sequential frame, 0xC2 a
  // progressive one.
  OneBlock sequential(0xC1);
  sequential.Scan(0, 63, dc + ac + "10");
  OneBlock progressive(0xC2);
  // A progressive scan that starts at coefficient 0 may hold nothing else, so the DC bits need a
  // scan of their own before the AC band.
  progressive.Scan(0, 0, dc);
  progressive.Scan(1, 63, ac + "10");
  auto s = MustDecode(sequential.End());
  auto p = MustDecode(progressive.End());
  ASSERT_TRUE(s && p);
  EXPECT_EQ(ToRGBA(*p), ToRGBA(*s));
}

TEST(JpegReader, SixRatiosGiveTheirSubsampleRatio) {
  const std::pair<const char*, SubsampleRatio> cases[] = {
      {"ycc_1x1.jpg", SubsampleRatio::k444}, {"ycc_1x2.jpg", SubsampleRatio::k440},
      {"ycc_2x1.jpg", SubsampleRatio::k422}, {"ycc_2x2.jpg", SubsampleRatio::k420},
      {"ycc_4x1.jpg", SubsampleRatio::k411}, {"ycc_4x2.jpg", SubsampleRatio::k410}};
  for (auto [name, ratio] : cases) {
    auto im = MustDecode(Fixture(name));
    ASSERT_EQ(&im->ColorModel(), &YCbCr8Model()) << name;
    auto* ycc = dynamic_cast<PlanarImage*>(im.get());
    ASSERT_NE(ycc, nullptr) << name;
    EXPECT_EQ(ycc->Ratio(), ratio) << name;
  }
}

TEST(JpegReader, FourTwoZeroSharesChromaOverTwoByTwo) {
  auto im = MustDecode(Fixture("ycc_2x2.jpg"));
  ASSERT_TRUE(im);
  Rectangle b = im->Bounds();
  for (int64_t y = 0; y < b.Max.Y; ++y) {
    for (int64_t x = 0; x < b.Max.X; ++x) {
      auto c = std::get<YCbCr8>(im->At(x, y));
      // Clearing the lowest bit gives the top-left pixel of the 2x2 square: (5, 3) is compared
      // with (4, 2). Luma is left out because it may differ inside the square.
      auto corner = std::get<YCbCr8>(im->At(x & ~1, y & ~1));
      ASSERT_EQ(c.Cb, corner.Cb) << x << "," << y;
      ASSERT_EQ(c.Cr, corner.Cr) << x << "," << y;
    }
  }
}

TEST(JpegReader, FlatPicturesDecodeExactly) {
  struct Case {
    const char* file;
    Color want;
  };
  const Case cases[] = {
      {"flat_gray.jpg", Gray8{100}},          {"flat_rgb.jpg", PremulRGBA8{200, 60, 30, 255}},
      {"ycc_127.jpg", YCbCr8{127, 127, 127}}, {"ycc_255.jpg", YCbCr8{255, 255, 255}},
      {"ycc_green.jpg", YCbCr8{128, 0, 0}},   {"flat_cmyk.jpg", CMYK8{10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    auto im = MustDecode(Fixture(c.file));
    ASSERT_TRUE(im);
    Rectangle b = im->Bounds();
    for (int64_t y = 0; y < b.Max.Y; ++y) {
      for (int64_t x = 0; x < b.Max.X; ++x) ASSERT_EQ(im->At(x, y), c.want) << c.file;
    }
  }
  // The worked colours of the Y'CbCr reading reach the output unchanged.
  const std::pair<const char*, StraightRGBA8> outputs[] = {
      {"ycc_127.jpg", {126, 128, 125, 255}},
      {"ycc_255.jpg", {255, 121, 255, 255}},
      {"ycc_green.jpg", {0, 255, 0, 255}},
      {"flat_cmyk.jpg", {207, 198, 190, 255}},
  };
  // For {127, 127, 127} both chroma offsets are -1. In 16.16 fixed point red is (127 * 65793 -
  // 91881) >> 16 = 126, green (127 * 65793 + 22554 + 46802) >> 16 = 128 and blue (127 * 65793 -
  // 116130) >> 16 = 125. For CMYK, C 10 under K 40 leaves 245 * 215 / 255 = 206.6, expected as
  // 207.
  for (auto [file, want] : outputs) {
    auto im = MustDecode(Fixture(file));
    Bytes rgba = ToRGBA(*im);
    // The first pixel is enough, because the loop above has checked that each of these files is
    // one flat colour.
    EXPECT_EQ((StraightRGBA8{rgba[0], rgba[1], rgba[2], rgba[3]}), want) << file;
  }
}

TEST(JpegReader, CmykMatchesAnIndependentDecoder) {
  auto im = MustDecode(Fixture("cmyk.jpg"));
  ASSERT_TRUE(im);
  ASSERT_EQ(&im->ColorModel(), &CMYK8Model());
  Bytes want = Fixture("cmyk.raw");
  Rectangle b = im->Bounds();
  // The raw file has no header, so its length is the only check that it fits this picture; the
  // indexing below relies on it.
  ASSERT_EQ(want.size(), size_t(4 * b.Width() * b.Height()));
  int worst = 0;
  for (int64_t y = 0; y < b.Height(); ++y) {
    for (int64_t x = 0; x < b.Width(); ++x) {
      const CMYK8 c = std::get<CMYK8>(im->At(x, y));
      const uint8_t got[4] = {c.C, c.M, c.Y, c.K};
      const uint8_t* w = &want[4 * (b.Width() * y + x)];
      for (int i = 0; i < 4; ++i) worst = std::max(worst, std::abs(got[i] - w[i]));
    }
  }
  EXPECT_LE(worst, 1);
  ExpectRowsMatchAt(*im);
}

TEST(JpegReader, YcckReadsTheFirstThreeComponentsAsYCbCr) {
  // The same samples under Adobe transform 2: C, M, Y become the Y'CbCr reading's red, green
  // and blue, and K stays 255 minus the fourth sample.
  Bytes plain = Fixture("cmyk.jpg");
  Bytes ycck = plain;
  // Skips marker and length (4 bytes), then "Adobe", a version and two flag words (5 + 2 + 2 + 2 =
  // 11 bytes), to reach the transform byte.
  ycck[FindMarker(ycck, 0xEE) + 4 + 11] = 2;
  auto a = MustDecode(plain), b = MustDecode(ycck);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(&b->ColorModel(), &CMYK8Model());
  // Turns 16.16 fixed point into a byte. From 1 << 24 up the shift would give 256 or more, so such
  // values are cut to 255.
  auto to8 = [](int32_t v) -> int { return v < 0 ? 0 : v >= (1 << 24) ? 255 : v >> 16; };
  for (int64_t y = 0; y < a->Bounds().Max.Y; ++y) {
    for (int64_t x = 0; x < a->Bounds().Max.X; ++x) {
      const CMYK8 s = std::get<CMYK8>(a->At(x, y));  // 255 minus the samples
      // Undoing the inversion recovers the stored samples. The factor 0x10101 widens 255 to
      // 0xFFFFFF, just below the clamp, and neutral chroma leaves luma as it was: 200 * 0x10101 >>
      // 16 is 200.
      const int32_t yy = (255 - s.C) * 0x10101, cb = (255 - s.M) - 128, cr = (255 - s.Y) - 128;
      const CMYK8 p = std::get<CMYK8>(b->At(x, y));
      ASSERT_EQ(p.C, to8(yy + 91881 * cr));
      ASSERT_EQ(p.M, to8(yy - 22554 * cb - 46802 * cr));
      ASSERT_EQ(p.Y, to8(yy + 116130 * cb));
      ASSERT_EQ(p.K, s.K);
    }
  }
  ExpectRowsMatchAt(*b);
}

// rgb.jpg carries an Adobe segment with transform 0 and components 'R', 'G', 'B'.
Bytes WithIds(Bytes d, uint8_t a, uint8_t b, uint8_t c) {
  // Both headers change together, because a scan names its components by the frame's identifiers.
  // These lie 3 bytes apart from offset 10 in the frame header, and 2 apart from offset 5 in the
  // scan header.
  size_t sof = FindMarker(d, 0xC0), sos = FindMarker(d, 0xDA);
  d[sof + 10] = a, d[sof + 13] = b, d[sof + 16] = c;
  d[sos + 5] = a, d[sos + 7] = b, d[sos + 9] = c;
  return d;
}
Bytes WithAdobe(Bytes d, uint8_t transform) {
  d[FindMarker(d, 0xEE) + 4 + 11] = transform;
  return d;
}
const Bytes kJfif = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
const Bytes kJfxx = {0xFF, 0xE0, 0x00, 0x07, 'J', 'F', 'X', 'X', 0};
const Bytes kAdobe1 = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1};

TEST(JpegReader, ColourModelFollowsJfifAdobeAndIdentifiers) {
  const Bytes rgb = Fixture("rgb.jpg");
  struct Case {
    const char* what;
    Bytes file;
    const Model* want;
  };
  // Offset 2 is just past the start marker, size() - 2 just before the end marker. Of two inserts
  // at one offset the later ends up in front, so the JFXX case reads JFIF first. 2 + 16 also steps
  // over a 16-byte Adobe segment, which puts kAdobe1 behind it.
  const Case cases[] = {
      {"ids RGB, Adobe 0", rgb, &PremulRGBA8Model()},
      {"ids RGB, Adobe 1", WithAdobe(rgb, 1), &PremulRGBA8Model()},
      {"ids 123, Adobe 0", WithIds(rgb, 1, 2, 3), &PremulRGBA8Model()},
      {"ids 123, Adobe 1", WithAdobe(WithIds(rgb, 1, 2, 3), 1), &YCbCr8Model()},
      {"JFIF wins over ids RGB", Insert(rgb, 2, kJfif), &YCbCr8Model()},
      {"a later APP0 clears JFIF", Insert(Insert(rgb, 2, kJfxx), 2, kJfif), &PremulRGBA8Model()},
      {"the last Adobe segment wins", Insert(WithIds(rgb, 1, 2, 3), 2 + 16, kAdobe1),
       &YCbCr8Model()},
      {"JFIF after the scan still counts", Insert(rgb, rgb.size() - 2, kJfif), &YCbCr8Model()},
  };
  for (const Case& c : cases) {
    auto im = MustDecode(c.file);
    ASSERT_TRUE(im) << c.what;
    EXPECT_EQ(&im->ColorModel(), c.want) << c.what;
    ExpectRowsMatchAt(*im);
  }
  // Read as Y'CbCr, the same samples give Y'CbCr colours whichever way the reader learnt it.
  auto before = MustDecode(Insert(rgb, 2, kJfif));
  auto after = MustDecode(Insert(rgb, rgb.size() - 2, kJfif));
  EXPECT_EQ(ToRGBA(*before), ToRGBA(*after));
  // The reverse direction: the headers point to Y'CbCr until an Adobe segment with transform 0
  // turns up behind the scan. The model can therefore be settled only at the end marker.
  auto as_rgb = MustDecode(rgb);
  auto late_rgb =
      MustDecode(Insert(WithAdobe(WithIds(rgb, 1, 2, 3), 1), rgb.size() - 2,
                        {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0}));
  EXPECT_EQ(&late_rgb->ColorModel(), &PremulRGBA8Model());
  EXPECT_EQ(ToRGBA(*as_rgb), ToRGBA(*late_rgb));
}

TEST(JpegReader, ToleratesStrayBytesFillBytesAndRestartMarkersBetweenSegments) {
  const Bytes base = Fixture("ycc_2x1.jpg");
  const size_t dqt = FindMarker(base, 0xDB);
  const Bytes noisy = Insert(base, dqt, {0x12, 0x34, 0xFF, 0x00, 0xFF, 0xD3, 0x00, 0xFF, 0xFF});
  // APP1, APP2 and COM segments are skipped too.
  const Bytes extra =
      Insert(base, dqt,
             {0xFF, 0xE1, 0x00, 0x04, 1, 2, 0xFF, 0xE2, 0x00, 0x02, 0xFF, 0xFE, 0x00, 0x03, 'x'});
  // Nothing after the end-of-image marker is looked at.
  Bytes trailing = base;
  trailing.insert(trailing.end(), {0xFF, 0xC3, 0x00, 0x00, 0xFF});
  auto a = MustDecode(base), b = MustDecode(noisy), c = MustDecode(extra), d = MustDecode(trailing);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(ToRGBA(*a), ToRGBA(*b));
  EXPECT_EQ(ToRGBA(*a), ToRGBA(*c));
  EXPECT_EQ(ToRGBA(*a), ToRGBA(*d));
}

TEST(JpegReader, AComponentNoScanCarriesReadsAsZero) {
  // separate_scans.jpg has one scan per component; drop the last (Cr) scan.
  Bytes d = Fixture("separate_scans.jpg");
  size_t third = 0;
  // FindMarker stops at the first scan, so the SOS markers are counted by hand. Entropy-coded data
  // cannot imitate one, since a data byte 0xFF is followed there by a stuffed 0x00.
  for (size_t i = 2, n = 0; i + 1 < d.size(); ++i) {
    if (d[i] == 0xFF && d[i + 1] == 0xDA && ++n == 3) third = i;
  }
  ASSERT_NE(third, 0u);
  d.erase(d.begin() + static_cast<ptrdiff_t>(third), d.end() - 2);
  auto im = MustDecode(d);
  auto full = MustDecode(Fixture("separate_scans.jpg"));
  ASSERT_TRUE(im && full);
  for (int64_t y = 0; y < im->Bounds().Max.Y; ++y) {
    for (int64_t x = 0; x < im->Bounds().Max.X; ++x) {
      auto got = std::get<YCbCr8>(im->At(x, y));
      auto want = std::get<YCbCr8>(full->At(x, y));
      // The missing plane reads as 0, not as the neutral 128, and the two decoded planes must not
      // change.
      ASSERT_EQ(got, (YCbCr8{want.Y, want.Cb, 0}));
    }
  }
}

TEST(JpegReader, ZeroWidthOrHeightGivesAnEmptyImage) {
  for (int field : {5, 7}) {  // height, width in the frame header
    Bytes d = Fixture("ycc_2x2.jpg");
    size_t sof = FindMarker(d, 0xC0);
    d[sof + field] = d[sof + field + 1] = 0;
    auto im = MustDecode(d);
    ASSERT_TRUE(im);
    EXPECT_TRUE(im->Bounds().Empty());
    EXPECT_EQ(im->Bounds().Min, (Point{0, 0}));
  }
}

// Serves the first `limit` bytes, then fails the way a file read does.
class FailingSource final : public ByteSource {
 public:
  // Keeps a reference, so the bytes must outlive the source; limit must not exceed their size, or
  // the copy in Read would run past the end.
  FailingSource(const Bytes& d, size_t limit) : data_(d), limit_(limit) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    if (pos_ >= limit_) return Fail(Error::Kind::kIo, "read in.jpg: Input/output error");
    size_t n = std::min(out.size(), limit_ - pos_);
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const Bytes& data_;
  size_t limit_;
  size_t pos_ = 0;
};

TEST(JpegReader, ReadErrorsPassThroughUnchanged) {
  const Bytes d = Fixture("ycc_2x2.jpg");
  // In a segment header, in the first scan's entropy-coded data, and just before the end.
  for (size_t limit : {size_t{30}, ScanData(d) + 100, d.size() - 1}) {
    // The limit d.size() - 1 withholds only the last byte of the end marker, so even a picture
    // whose scan data is complete must report the failed read.
    FailingSource src(d, limit);
    LookaheadStream in(src);
    auto got = ReadJpeg(in);
    ASSERT_FALSE(got.has_value()) << limit;
    EXPECT_EQ(got.error().kind, Error::Kind::kIo) << limit;
    EXPECT_EQ(got.error().text, "read in.jpg: Input/output error") << limit;
  }
}

TEST(JpegReader, DecodeImageRoutesJpegByItsSignature) {
  Bytes d = Fixture("gray.jpg");
  MemorySource src(d);
  auto got = DecodeImage(src);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->format, "jpeg");
}

TEST(JpegReader, CorpusFilesDecodeOrFailWithAReaderText) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(TP_JPEG_CORPUS_DIR)) GTEST_SKIP() << "no corpus at " << TP_JPEG_CORPUS_DIR;
  int decoded = 0;
  for (const auto& e : fs::recursive_directory_iterator(TP_JPEG_CORPUS_DIR)) {
    if (e.path().extension() != ".jpg") continue;
    auto im = Decode(ReadFile(e.path()));
    if (im) {
      ++decoded;
      EXPECT_FALSE((*im)->Bounds().Empty()) << e.path();
      continue;
    }
    const Error& err = im.error();
    EXPECT_TRUE(err.kind == Error::Kind::kInvalid || err.kind == Error::Kind::kUnsupported)
        << e.path() << ": " << err.text;
    // Twelve-bit and arithmetic-coded files are the refused kinds.
    const std::string name = e.path().filename();
    if (name.find("12") != std::string::npos) {
      EXPECT_EQ(err.kind, Error::Kind::kUnsupported) << name;
      EXPECT_EQ(err.text, "unsupported JPEG feature: precision") << name;
    }
    if (name.find("ari") != std::string::npos || name == "testimgpa.jpg") {
      EXPECT_EQ(err.kind, Error::Kind::kUnsupported) << name;
      EXPECT_EQ(err.text, "unsupported JPEG feature: unknown marker") << name;
    }
  }
  // Without this, an empty folder or a reader that refuses every file with an accepted kind could
  // pass.
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace tp::jpegtest
