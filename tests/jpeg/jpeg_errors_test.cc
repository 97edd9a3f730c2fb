/*
 * Checks that the JPEG reader turns damaged, unsupported or oversized input into an exact error
 * kind and message. The table-driven test loads a fixture, passes it through the case's edit,
 * decodes the result and compares both parts of the error. The edits find a segment by its marker
 * and change bytes at fixed offsets from it, so those offsets follow the JPEG segment layouts. A
 * separate death test covers pictures too large for memory, in a child process because it lowers
 * the address-space limit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "emulator.h"
#include "tests/jpeg/jpeg_support.h"

namespace tp::jpegtest {
namespace {

using Kind = Error::Kind;

// Each case edits a valid file by hand and names the kind and the text the reader must give.
struct Surgery {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold only
  // characters that GoogleTest accepts there.
  const char* name;
  const char* base;
  // Takes the file by value and returns the edited one, so a case may change, shrink or replace it
  // freely.
  std::function<Bytes(Bytes)> edit;
  Kind kind;
  const char* want;
};

// Offset of the frame header, baseline (C0) or else extended (C1). Progressive frames (C2) are not
// looked for, so the progressive cases work from the scan header instead. From the result, +2 is
// the length, +4 the precision, +5 the height, +7 the width, +9 the component count, and from +10
// come three bytes per component: identifier, sampling factors, quantization table.
size_t Sof(const Bytes& d) {
  size_t at = FindMarker(d, 0xC0);
  return at == std::string::npos ? FindMarker(d, 0xC1) : at;
}
// Offset of the first scan header. From it, +4 is the component count and +5 starts the pairs of
// selector and table byte. With three components the pairs end at +10, which puts the spectral
// start at +11, its end at +12 and the approximation bits at +13.
size_t Sos(const Bytes& d) { return FindMarker(d, 0xDA); }

// Offset of the n-th (0-based) marker `code` anywhere in the file, scan data included.
size_t FindMarkerAfterScans(const Bytes& d, uint8_t code, int n) {
  for (size_t i = 2; i + 1 < d.size(); ++i) {
    // The short-circuit lets n drop only on a match, so n = 3 passes over three markers and
    // returns the fourth.
    if (d[i] == 0xFF && d[i + 1] == code && n-- == 0) return i;
  }
  // Returning the size, not npos, makes a search loop that starts from this result end at once.
  return d.size();
}

// Replaces the segment at `at` by `seg`.
Bytes ReplaceSegment(Bytes d, size_t at, const Bytes& seg) {
  // The stored length counts its own two bytes but not the marker's, hence the extra 2: a length
  // of 67 removes 69 bytes.
  size_t len = 2 + (d[at + 2] << 8 | d[at + 3]);
  d.erase(d.begin() + at, d.begin() + at + len);
  return Insert(d, at, seg);
}

// A segment copied out of a file.
Bytes Segment(const Bytes& d, size_t at) {
  return Bytes(d.begin() + at, d.begin() + at + 2 + (d[at + 2] << 8 | d[at + 3]));
}

class ReaderRefuses : public testing::TestWithParam<Surgery> {};

TEST_P(ReaderRefuses, WithItsKindAndText) {
  const Surgery& s = GetParam();
  // The edit runs before decoding, on the fixture named by the case.
  auto got = Decode(s.edit(Fixture(s.base)));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, s.kind);
  EXPECT_EQ(got.error().text, s.want);
}

const Surgery kCases[] = {
    {"MissingSoi", "gray.jpg",
     [](Bytes d) {
       d[1] = 0xD9;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: missing SOI marker"},
    {"ShortSegmentLength", "gray.jpg",
     [](Bytes d) {
       // The length includes its own two bytes, so 2 is the smallest legal value.
       d[FindMarker(d, 0xDB) + 3] = 1;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: short segment length"},
    {"MarkerBelowC0", "gray.jpg",
     [](Bytes d) {
       // A length of 2 makes an empty segment, so only the marker code can be at fault.
       return Insert(d, 2, {0xFF, 0xB0, 0, 2});
     },
     Kind::kInvalid, "invalid JPEG format: unknown marker"},
    {"LosslessFrame", "gray.jpg",
     [](Bytes d) {
       d[Sof(d) + 1] = 0xC3;
       return d;
     },
     Kind::kUnsupported, "unsupported JPEG feature: unknown marker"},
    {"ArithmeticFrame", "gray.jpg",
     [](Bytes d) {
       d[Sof(d) + 1] = 0xC9;
       return d;
     },
     Kind::kUnsupported, "unsupported JPEG feature: unknown marker"},
    {"JpgExtensionMarker", "gray.jpg",
     [](Bytes d) {
       return Insert(d, 2, {0xFF, 0xF0, 0, 2});
     },
     Kind::kUnsupported, "unsupported JPEG feature: unknown marker"},
    {"SecondFrame", "gray.jpg", [](Bytes d) { return Insert(d, Sof(d), Segment(d, Sof(d))); },
     Kind::kInvalid, "invalid JPEG format: multiple SOF markers"},
    {"TwoComponentFrameLength", "gray.jpg",
     [](Bytes d) {
       // 14 is 8 + 3 * 2, the length for two components. The count byte at +9 is left alone, so
       // the refusal has to come from the length.
       d[Sof(d) + 3] = 14;
       return d;
     },
     Kind::kUnsupported, "unsupported JPEG feature: number of components"},
    {"TwelveBit", "gray.jpg",
     [](Bytes d) {
       d[Sof(d) + 4] = 12;
       return d;
     },
     Kind::kUnsupported, "unsupported JPEG feature: precision"},
    {"CountDisagreesWithLength", "ycc_2x2.jpg",
     [](Bytes d) {
       d[Sof(d) + 9] = 4;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: SOF has wrong length"},
    {"RepeatedIdentifier", "ycc_2x2.jpg",
     [](Bytes d) {
       // +10 and +13 are the identifiers of the first and second components.
       d[Sof(d) + 13] = d[Sof(d) + 10];
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: repeated component identifier"},
    {"FactorFive", "ycc_2x2.jpg",
     [](Bytes d) {
       // The high four bits are the horizontal factor and the low four the vertical one, so this
       // is 5 x 2. Factors outside 1 to 4 are invalid, whereas the legal but unhandled 3 below is
       // unsupported.
       d[Sof(d) + 11] = 0x52;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: luma/chroma subsampling ratio"},
    {"FactorZero", "ycc_2x2.jpg",
     [](Bytes d) {
       d[Sof(d) + 11] = 0x20;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: luma/chroma subsampling ratio"},
    {"FactorThree", "ycc_2x2.jpg",
     [](Bytes d) {
       d[Sof(d) + 11] = 0x32;
       return d;
     },
     Kind::kUnsupported, "unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"LumaVerticalFour", "ycc_2x2.jpg",
     [](Bytes d) {
       d[Sof(d) + 11] = 0x14;
       return d;
     },
     Kind::kUnsupported, "unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"ChromaNotDividingLuma", "ycc_2x1.jpg",
     [](Bytes d) {
       // Cb becomes 1 x 2 under 2 x 1 luma: two rows do not divide one.
       d[Sof(d) + 14] = 0x12;
       return d;
     },
     Kind::kUnsupported, "unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"CrUnlikeCb", "ycc_2x2.jpg",
     [](Bytes d) {
       // Cr becomes 2 x 1, which still divides the 2 x 2 luma, so what is refused is the
       // difference from Cb.
       d[Sof(d) + 17] = 0x21;
       return d;
     },
     Kind::kUnsupported, "unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"FrameTqFour", "ycc_2x2.jpg",
     [](Bytes d) {
       d[Sof(d) + 12] = 4;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad Tq value"},
    {"DqtTqFour", "gray.jpg",
     [](Bytes d) {
       d[FindMarker(d, 0xDB) + 4] = 0x04;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad Tq value"},
    {"DqtPqTwo", "gray.jpg",
     [](Bytes d) {
       // The high four bits give the element size, where 0 means 8-bit and 1 means 16-bit; the low
       // four name the table, 0 to 3.
       d[FindMarker(d, 0xDB) + 4] = 0x20;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad Pq value"},
    {"DqtLength", "gray.jpg",
     [](Bytes d) {
       size_t q = FindMarker(d, 0xDB);
       d[q + 3] += 1;
       // The extra byte goes after the 1 + 64 bytes of the table and matches the raised length, so
       // the next marker stays where the reader expects it.
       return Insert(d, q + 4 + 65, {0});
     },
     Kind::kInvalid, "invalid JPEG format: DQT has wrong length"},
    {"DhtTcTwo", "gray.jpg",
     [](Bytes d) {
       d[FindMarker(d, 0xC4) + 4] = 0x20;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad Tc value"},
    {"DhtThFour", "gray.jpg",
     [](Bytes d) {
       d[FindMarker(d, 0xC4) + 4] = 0x04;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad Th value"},
    {"DhtNoCodes", "gray.jpg",
     [](Bytes d) {
       // 19 is 2 for the length, 1 for the table byte and 16 for the code counts, all zero here.
       return ReplaceSegment(d, FindMarker(d, 0xC4), {0xFF, 0xC4, 0, 19, 0x00, 0, 0, 0, 0, 0, 0,
                                                      0,    0,    0, 0,  0,    0, 0, 0, 0, 0});
     },
     Kind::kInvalid, "invalid JPEG format: Huffman table has zero length"},
    {"DhtTooManyCodes", "gray.jpg",
     [](Bytes d) {
       // 0x0113 is 275, or 2 + 1 + 16 + 256: room for the most values a table may have, one fewer
       // than the counts claim.
       Bytes seg = {0xFF, 0xC4, 0x01, 0x13, 0x00};
       for (int i = 0; i < 16; ++i) seg.push_back(i < 15 ? 17 : 2);  // 257 codes
       // Pads to the declared length: 4 + 0x111 is 277, the 275 bytes plus the marker.
       seg.resize(4 + 0x111, 0);
       return ReplaceSegment(d, FindMarker(d, 0xC4), seg);
     },
     Kind::kInvalid, "invalid JPEG format: Huffman table has excessive length"},
    {"DhtShorterThanItsCodes", "gray.jpg",
     [](Bytes d) {
       d[FindMarker(d, 0xC4) + 3] -= 1;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: DHT has wrong length"},
    {"DhtShorterThanAHeader", "gray.jpg",
     [](Bytes d) {
       // Two bytes of payload cannot hold the 17 that come before the values.
       return Insert(d, 2, {0xFF, 0xC4, 0, 4, 0, 1});
     },
     Kind::kInvalid, "invalid JPEG format: DHT has wrong length"},
    {"DriLength", "gray.jpg",
     [](Bytes d) {
       return Insert(d, 2, {0xFF, 0xDD, 0, 5, 0, 1, 0});
     },
     Kind::kInvalid, "invalid JPEG format: DRI has wrong length"},
    {"ScanBeforeFrame", "gray.jpg", [](Bytes d) { return Insert(d, 2, Segment(d, Sos(d))); },
     Kind::kInvalid, "invalid JPEG format: missing SOF marker"},
    {"SosOddLength", "ycc_2x2.jpg",
     [](Bytes d) {
       d[Sos(d) + 3] += 1;
       // The added byte keeps the segment as long as it now claims. A valid length is 6 + 2 * n,
       // so an odd one fits no count.
       return Insert(d, Sos(d) + 4, {0});
     },
     Kind::kInvalid, "invalid JPEG format: SOS has wrong length"},
    {"SosLongerThanFrame", "gray.jpg",
     [](Bytes d) {
       // 10 would be right for two components, but the frame has only one.
       d[Sos(d) + 3] += 2;
       return Insert(d, Sos(d) + 4, {0, 0});
     },
     Kind::kInvalid, "invalid JPEG format: SOS has wrong length"},
    {"SosCountDisagrees", "ycc_2x2.jpg",
     [](Bytes d) {
       d[Sos(d) + 4] = 2;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: SOS length inconsistent with number of components"},
    {"UnknownSelector", "ycc_2x2.jpg",
     [](Bytes d) {
       d[Sos(d) + 7] = 9;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: unknown component selector"},
    {"RepeatedSelector", "ycc_2x2.jpg",
     [](Bytes d) {
       d[Sos(d) + 7] = d[Sos(d) + 5];
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: repeated component selector"},
    {"BaselineTdTwo", "ycc_2x2.jpg",
     [](Bytes d) {
       d[Sos(d) + 6] = 0x20;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad Td value"},
    {"BaselineTaTwo", "ycc_2x2.jpg",
     [](Bytes d) {
       d[Sos(d) + 6] = 0x02;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad Ta value"},
    {"ExtendedTdFour", "extended.jpg",
     [](Bytes d) {
       // Extended frames may use tables 0 to 3, where baseline stops at 1, so it takes a 4 to fail
       // the range check.
       d[Sos(d) + 6] = 0x40;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad Td value"},
    {"ExtendedTableNeverDefined", "extended.jpg",
     [](Bytes d) {
       // Table 3 is within range for an extended frame, so this gets past the range check and
       // fails because the table was never filled.
       d[Sos(d) + 6] = 0x30;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: uninitialized Huffman table"},
    {"TooManyBlocksPerMcu", "ycc_2x2.jpg",
     [](Bytes d) {
       d[Sof(d) + 11] = 0x42;  // 8 + 4 + 4 blocks
       // Chroma at 2 x 2 still divides the 4 x 2 luma, so the ratios hold and the sum of 16 blocks
       // breaks the limit of 10.
       d[Sof(d) + 14] = d[Sof(d) + 17] = 0x22;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: total sampling factors too large"},
    {"NoScan", "gray.jpg",
     [](Bytes) {
       return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
     },
     Kind::kInvalid, "invalid JPEG format: missing SOS marker"},
    {"FourComponentsWithoutAdobe", "cmyk.jpg",
     [](Bytes d) {
       // The segment's text starts at +4, so +8 is the last letter of "Adobe".
       d[FindMarker(d, 0xEE) + 8] = 'x';
       return d;
     },
     Kind::kUnsupported,
     "unsupported JPEG feature: unknown color model: 4-component JPEG doesn't have Adobe APP14 "
     "metadata"},
    {"FiveByteFile", "gray.jpg",
     [](Bytes) {
       // Ends after the first of the two length bytes.
       return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00};
     },
     Kind::kEndOfData, "unexpected EOF"},
    {"CutInsideHeader", "gray.jpg",
     [](Bytes d) {
       d.resize(Sof(d) + 8);
       return d;
     },
     Kind::kEndOfData, "unexpected EOF"},
    {"CutInsideScanHeader", "gray.jpg",
     [](Bytes d) {
       d.resize(Sos(d) + 6);
       return d;
     },
     Kind::kEndOfData, "unexpected EOF"},
    {"CutInsideScanData", "ycc_2x2.jpg",
     [](Bytes d) {
       // A cut within entropy-coded data is reported as invalid, unlike the cuts in headers above,
       // which give end of data.
       d.resize(ScanData(d) + 40);
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: short Huffman data"},
    {"CutAfterCompleteScan", "ycc_2x2.jpg",
     [](Bytes d) {
       d.pop_back();  // the end-of-image marker
       d.pop_back();
       return d;
     },
     Kind::kEndOfData, "unexpected EOF"},
    {"MarkerInsideScanData", "ycc_2x2.jpg",
     [](Bytes d) {
       size_t at = ScanData(d) + 40;
       // Within scan data 0xFF must be followed by 0x00 to stand for itself; 0x01 is neither that
       // nor a restart marker.
       d[at] = 0xFF, d[at + 1] = 0x01;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: missing 0xff00 sequence"},
    {"EarlyEoiInsideScanData", "ycc_2x2.jpg",
     [](Bytes d) {
       size_t at = ScanData(d) + 40;
       d.resize(at);
       return Insert(d, at, {0xFF, 0xD9});
     },
     Kind::kInvalid, "invalid JPEG format: missing 0xff00 sequence"},
    {"AllOnesCode", "ycc_2x2.jpg",
     [](Bytes d) {
       // Each FF 00 pair is a data byte of eight ones, giving 32 one bits. JPEG reserves the
       // all-ones code, so no table can match them.
       return Insert(d, ScanData(d), {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});
     },
     Kind::kInvalid, "invalid JPEG format: bad Huffman code"},
    {"DcCategorySeventeen", "gray.jpg",
     [](Bytes d) {
       size_t h = FindMarker(d, 0xC4);  // the DC table comes first
       int n = 0;
       // The 16 counts start at +5 and add up to the number of values, which follow at +21.
       // Overwriting all of them means that whichever code the scan uses first yields 17.
       for (int i = 0; i < 16; ++i) n += d[h + 5 + i];
       for (int i = 0; i < n; ++i) d[h + 21 + i] = 17;
       return d;
     },
     Kind::kUnsupported, "unsupported JPEG feature: excessive DC component"},
    {"RestartOutOfSequence", "restart_mcu.jpg",
     [](Bytes d) {
       for (size_t i = ScanData(d); i + 1 < d.size(); ++i) {
         // A literal 0xFF in scan data is followed by 0x00, so this pair is a real restart marker.
         // Only the first is changed, since D0 must open the sequence.
         if (d[i] == 0xFF && d[i + 1] == 0xD0) {
           d[i + 1] = 0xD1;
           break;
         }
       }
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad RST marker"},
    {"RestartMissing", "restart_mcu.jpg",
     [](Bytes d) {
       for (size_t i = ScanData(d); i + 1 < d.size(); ++i) {
         if (d[i] == 0xFF && d[i + 1] == 0xD0) {
           d.erase(d.begin() + i, d.begin() + i + 2);
           break;
         }
       }
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad RST marker"},
    // prog_approx.jpg's first scan is a three-component DC scan (Ss 0, Se 0, Ah 0, Al 1).
    {"DcScanWithAcBand", "prog_approx.jpg",
     [](Bytes d) {
       d[Sos(d) + 12] = 5;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad spectral selection bounds"},
    {"BandEndsBeforeItStarts", "prog_approx.jpg",
     [](Bytes d) {
       d[Sos(d) + 11] = 6, d[Sos(d) + 12] = 5;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad spectral selection bounds"},
    {"BandPastSixtyThree", "prog_approx.jpg",
     [](Bytes d) {
       d[Sos(d) + 11] = 1, d[Sos(d) + 12] = 64;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad spectral selection bounds"},
    {"AcBandForThreeComponents", "prog_approx.jpg",
     [](Bytes d) {
       // 1 to 5 is a legal band by itself; it is the three components in the scan that make it an
       // error.
       d[Sos(d) + 11] = 1, d[Sos(d) + 12] = 5;
       return d;
     },
     Kind::kInvalid,
     "invalid JPEG format: progressive AC coefficients for more than one component"},
    {"RefinementSkipsABit", "prog_approx.jpg",
     [](Bytes d) {
       // The high four bits are the previous bit position and the low four the new one. A
       // refinement must go down by exactly one, and 3 to 1 skips 2.
       d[Sos(d) + 13] = 0x31;
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad successive approximation values"},
    {"ProgressiveCutInsideAScan", "prog_approx.jpg",
     [](Bytes d) {
       // Index 3 is the fourth scan; the 30 bytes kept include its header.
       d.resize(FindMarkerAfterScans(d, 0xDA, 3) + 30);
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: short Huffman data"},
    {"ProgressiveWithoutEoi", "prog_approx.jpg",
     [](Bytes d) {
       d.pop_back();
       d.pop_back();
       return d;
     },
     Kind::kEndOfData, "unexpected EOF"},
    {"ProgressiveRestartOutOfSequence", "prog_separate_restart.jpg",
     [](Bytes d) {
       // The first restart marker of the fourth scan (a DC refinement).
       for (size_t i = FindMarkerAfterScans(d, 0xDA, 3); i + 1 < d.size(); ++i) {
         if (d[i] == 0xFF && d[i + 1] == 0xD0) {
           d[i + 1] = 0xD2;
           break;
         }
       }
       return d;
     },
     Kind::kInvalid, "invalid JPEG format: bad RST marker"},
};

INSTANTIATE_TEST_SUITE_P(Surgery, ReaderRefuses, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Surgery>& info) {
                           return std::string(info.param.name);
                         });

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// Run in a child process: decodes `d` within 1 GiB of address space and exits with 0 when the
// refusal is too large, with its text.
[[noreturn]] void DecodeWithinOneGiB(const Bytes& d) {
  // Sets the soft and hard limits together. They last for the life of the process, which is why
  // this runs in a child.
  const rlimit lim{rlim_t{1} << 30, rlim_t{1} << 30};
  setrlimit(RLIMIT_AS, &lim);
  auto got = Decode(d);
  const bool ok = !got && got.error().kind == Kind::kTooLarge &&
                  got.error().text == "unsupported JPEG feature: image too large";
  // The exit code is how the child tells the parent whether both kind and text matched.
  std::exit(ok ? 0 : 1);
}
#endif

// The one failure whose text reads as an unsupported feature but whose kind differs: a picture
// the memory cannot hold, sequential (the samples) or progressive (the coefficients).
TEST(ReaderRefusesDeathTest, PictureBeyondMemoryIsTooLarge) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)  // the tests build with g++
  GTEST_SKIP() << "needs an address-space limit that the process can meet";
#else
  if (test::Emulator()) GTEST_SKIP() << "the emulator does not hold the program to its limit";
  for (const char* base : {"gray.jpg", "prog_gray.jpg"}) {
    Bytes d = Fixture(base);
    size_t sof = FindMarker(d, 0xC0);
    // Sof() does not look for C2, so the progressive fixture needs this second search.
    if (sof == std::string::npos) sof = FindMarker(d, 0xC2);
    // Covers the two height and two width bytes. At one byte per sample the picture would need
    // about 4 GiB, four times the limit.
    for (int i = 5; i < 9; ++i) d[sof + i] = 0xFF;  // 65535 x 65535
    // The empty pattern accepts whatever the child prints; only the exit code decides.
    EXPECT_EXIT(DecodeWithinOneGiB(d), testing::ExitedWithCode(0), "") << base;
  }
#endif
}

}  // namespace
}  // namespace tp::jpegtest
