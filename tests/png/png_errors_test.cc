#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <ostream>

#include "input/lookahead.h"
#include "input/png/png.h"
#include "per_inflater.h"
#include "png_test_util.h"

namespace tp::test {
namespace {

constexpr char kInv[] = "png: invalid format: ";
constexpr char kUns[] = "png: unsupported feature: ";

// What decoding gives: success, or the error's kind and its exact text.
struct Outcome {
  std::optional<Error::Kind> kind;  // none on success
  std::string text;
  bool operator==(const Outcome&) const = default;
  friend void PrintTo(const Outcome& o, std::ostream* os) {
    *os << (o.kind ? KindName(*o.kind) : "ok") << " \"" << o.text << "\"";
  }
};

Outcome OutcomeOf(const Result<std::unique_ptr<Image>>& r) {
  if (r) return {};
  return {r.error().kind, r.error().text};
}

const Outcome kOk;
Outcome Inv(const std::string& s) { return {Error::Kind::kInvalid, kInv + s}; }
Outcome Uns(const std::string& s) { return {Error::Kind::kUnsupported, kUns + s}; }
Outcome TooLarge(const std::string& s) { return {Error::Kind::kTooLarge, kUns + s}; }
const Outcome kEof{Error::Kind::kEndOfData, "unexpected EOF"};
// The zlib and DEFLATE layers' own texts, which come without a prefix while rows are read.
Outcome Stream(const std::string& s) { return {Error::Kind::kInvalid, s}; }
// A failure after the last row: the prefix goes in front of any text, and the kind stays.
Outcome AfterRows(Outcome o) {
  o.text = kInv + o.text;
  return o;
}

// 2x2 RGB, filter None: the base picture the cases below damage.
const Bytes kRaw = {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12};

Bytes FlipLast(Bytes b) {
  b.back() ^= 1;
  return b;
}

// A zlib stream of `raw` that is flushed to a byte boundary but not finished: no final block
// and no checksum.
Bytes Unfinished(const Bytes& raw) {
  z_stream z{};
  deflateInit(&z, 9);
  Bytes out(256);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = uInt(raw.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_SYNC_FLUSH);
  const size_t used = z.total_out;
  deflateEnd(&z);
  return Bytes(out.begin(), out.begin() + used);
}

Bytes Plus(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A chunk header claiming `length` bytes, with no data after it.
Bytes BareHeader(uint32_t length, std::string_view type) {
  Bytes b(8);
  for (int i = 0; i < 4; ++i) {
    b[i] = uint8_t(length >> (24 - 8 * i));
    b[4 + i] = uint8_t(type[i]);
  }
  return b;
}

Bytes Cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + n); }

struct Case {
  const char* name;
  Bytes file;
  Outcome want;
};

class PngErrors : public PerInflater {
 protected:
  static void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(OutcomeOf(Decode(c.file)), c.want) << c.name;
  }
};
INSTANTIATE_TEST_SUITE_P(Inflaters, PngErrors, EveryInflater(), InflaterName);

const Bytes kHead = IhdrChunk(2, 2, 8, 2);
const Bytes kZ = Zlib(kRaw);
const Bytes kIdat = Chunk("IDAT", kZ);
const Bytes kEnd = IendChunk();
const Bytes kPlte = Chunk("PLTE", {1, 1, 1, 2, 2, 2});

TEST_P(PngErrors, ChunkOrder) {
  const Bytes indexed = IhdrChunk(2, 2, 8, 3);
  const Bytes rgba = IhdrChunk(2, 2, 8, 6);
  const Bytes trns6 = Chunk("tRNS", {0, 1, 0, 2, 0, 3});
  const Outcome order = Inv("chunk out of order");
  RunCases({
      {"IDAT before IHDR", Png({kIdat, kHead, kEnd}), order},
      {"PLTE before IHDR", Png({kPlte, kHead, kIdat, kEnd}), order},
      {"IHDR twice", Png({kHead, kHead, kIdat, kEnd}), order},
      {"IEND before IDAT", Png({kHead, kEnd}), order},
      {"PLTE after IDAT", Png({kHead, kIdat, kPlte, kEnd}), order},
      {"tRNS after IDAT", Png({kHead, kIdat, trns6, kEnd}), order},
      {"tRNS twice", Png({kHead, trns6, trns6, kIdat, kEnd}), order},
      {"PLTE after tRNS", Png({kHead, trns6, kPlte, kIdat, kEnd}), order},
      {"indexed without PLTE", Png({indexed, kIdat, kEnd}), order},
      {"indexed tRNS before PLTE", Png({indexed, Chunk("tRNS", {1}), kPlte, kIdat, kEnd}), order},
      {"PLTE twice", Png({indexed, kPlte, kPlte, kIdat, kEnd}), order},
      // The order test comes before the chunk's own tests.
      {"alpha tRNS after IHDR", Png({rgba, trns6, kIdat, kEnd}), Inv("tRNS, color type mismatch")},
      {"alpha tRNS after PLTE", Png({rgba, kPlte, trns6, kIdat, kEnd}), order},
  });
}

TEST_P(PngErrors, Header) {
  auto ihdr = [](uint32_t w, uint32_t h, uint8_t depth, uint8_t ct, uint8_t interlace = 0,
                 uint8_t compression = 0, uint8_t filter = 0) {
    return Png({Chunk("IHDR", Ihdr(w, h, depth, ct, interlace, compression, filter)), kIdat, kEnd});
  };
  Bytes short_ihdr = Ihdr(2, 2, 8, 2);
  short_ihdr.pop_back();
  // A field error is reported even when the CRC is wrong too.
  Bytes bad_crc = FlipLast(Chunk("IHDR", Ihdr(2, 2, 8, 2, 0, 1)));
  RunCases({
      {"length 12", Png({Chunk("IHDR", short_ihdr), kIdat, kEnd}), Inv("bad IHDR length")},
      {"compression 1", ihdr(2, 2, 8, 2, 0, 1), Uns("compression method")},
      {"compression 1, bad CRC", Png({bad_crc, kIdat, kEnd}), Uns("compression method")},
      {"compression before size", ihdr(0, 2, 8, 2, 0, 1), Uns("compression method")},
      {"filter 1", ihdr(2, 2, 8, 2, 0, 0, 1), Uns("filter method")},
      {"interlace 2", ihdr(2, 2, 8, 2, 2), Inv("invalid interlace method")},
      {"width 0", ihdr(0, 2, 8, 2), Inv("non-positive dimension")},
      {"height 0", ihdr(2, 0, 8, 2), Inv("non-positive dimension")},
      {"width 2^31", ihdr(0x80000000u, 2, 8, 2), Inv("non-positive dimension")},
      {"2^31-1 squared", ihdr(0x7fffffff, 0x7fffffff, 8, 2), TooLarge("dimension overflow")},
      {"16-bit indexed", ihdr(2, 2, 16, 3), Uns("bit depth 16, color type 3")},
      {"3-bit grey", ihdr(2, 2, 3, 0), Uns("bit depth 3, color type 0")},
      {"colour type 1", ihdr(2, 2, 8, 1), Uns("bit depth 8, color type 1")},
      {"4-bit truecolour", ihdr(2, 2, 4, 2), Uns("bit depth 4, color type 2")},
      {"bad CRC", Png({FlipLast(kHead), kIdat, kEnd}), Inv("invalid checksum")},
      {"truncated", Cut(Png({kHead}), 20), kEof},
  });
}

TEST_P(PngErrors, PaletteAndTransparency) {
  const Bytes grey = IhdrChunk(2, 2, 8, 0);
  const Bytes ga = IhdrChunk(2, 2, 8, 4);
  const Bytes indexed1 = IhdrChunk(2, 2, 1, 3);
  const Bytes indexed8 = IhdrChunk(2, 2, 8, 3);
  RunCases({
      {"3 entries at 1 bit", Png({indexed1, Chunk("PLTE", Bytes(9, 1)), kIdat, kEnd}),
       Inv("bad PLTE length")},
      {"length 4", Png({indexed8, Chunk("PLTE", Bytes(4, 1)), kIdat, kEnd}),
       Inv("bad PLTE length")},
      {"empty PLTE", Png({indexed8, Chunk("PLTE", {}), kIdat, kEnd}), Inv("bad PLTE length")},
      {"257 entries", Png({kHead, Chunk("PLTE", Bytes(771, 1)), kIdat, kEnd}),
       Inv("bad PLTE length")},
      {"PLTE in grey", Png({grey, kPlte, kIdat, kEnd}), Inv("PLTE, color type mismatch")},
      {"PLTE in grey, bad CRC", Png({grey, FlipLast(kPlte), kIdat, kEnd}),
       Inv("PLTE, color type mismatch")},
      {"PLTE in grey+alpha", Png({ga, kPlte, kIdat, kEnd}), Inv("PLTE, color type mismatch")},
      {"length before colour type", Png({grey, Chunk("PLTE", Bytes(4, 1)), kIdat, kEnd}),
       Inv("bad PLTE length")},
      {"PLTE bad CRC", Png({indexed8, FlipLast(kPlte), kIdat, kEnd}), Inv("invalid checksum")},
      {"grey tRNS length 3", Png({grey, Chunk("tRNS", {0, 0, 0}), kIdat, kEnd}),
       Inv("bad tRNS length")},
      {"truecolour tRNS length 2", Png({kHead, Chunk("tRNS", {0, 0}), kIdat, kEnd}),
       Inv("bad tRNS length")},
      {"indexed tRNS 257", Png({indexed8, kPlte, Chunk("tRNS", Bytes(257, 1)), kIdat, kEnd}),
       Inv("bad tRNS length")},
      {"grey+alpha tRNS", Png({ga, Chunk("tRNS", {0, 0}), kIdat, kEnd}),
       Inv("tRNS, color type mismatch")},
      {"tRNS bad CRC", Png({kHead, FlipLast(Chunk("tRNS", {0, 0, 0, 0, 0, 0})), kIdat, kEnd}),
       Inv("invalid checksum")},
  });
}

TEST_P(PngErrors, OtherChunks) {
  RunCases({
      {"IEND length 1", Png({kHead, kIdat, Chunk("IEND", {0})}), Inv("bad IEND length")},
      {"IEND bad CRC", Png({kHead, kIdat, FlipLast(kEnd)}), Inv("invalid checksum")},
      {"ancillary bad CRC", Png({kHead, FlipLast(Chunk("tEXt", {1, 2})), kIdat, kEnd}),
       Inv("invalid checksum")},
      {"ancillary before IHDR bad CRC", Png({FlipLast(Chunk("prVt", {})), kHead, kIdat, kEnd}),
       Inv("invalid checksum")},
      {"huge ancillary", Png({kHead, BareHeader(0x80000000u, "tEXt")}),
       Inv("Bad chunk length: 2147483648")},
      {"largest ancillary, truncated", Png({kHead, BareHeader(0x7fffffffu, "tEXt")}), kEof},
      {"huge later IDAT", Png({kHead, kIdat, BareHeader(0xffffffffu, "IDAT")}),
       Inv("Bad chunk length: 4294967295")},
      {"later IDAT bad CRC", Png({kHead, kIdat, FlipLast(Chunk("IDAT", {})), kEnd}),
       Inv("invalid checksum")},
      {"no IEND", Png({kHead, kIdat}), kEof},
      {"ends inside IEND", Cut(Png({kHead, kIdat, kEnd}), Png({kHead, kIdat, kEnd}).size() - 2),
       kEof},
  });
}

TEST_P(PngErrors, ImageData) {
  const Bytes full = Png({kHead, kIdat, kEnd});
  const size_t idat_data = 8 + kHead.size() + 8;  // offset of the first IDAT data byte
  Bytes bad_filter = kRaw;
  bad_filter[7] = 5;
  Bytes extra_row = kRaw;
  extra_row.insert(extra_row.end(), kRaw.begin(), kRaw.begin() + 7);
  const Bytes short_raw(kRaw.begin(), kRaw.begin() + 10);
  const Bytes split1 = Chunk("IDAT", Bytes(kZ.begin(), kZ.begin() + 6));
  const Bytes split2 = Chunk("IDAT", Bytes(kZ.begin() + 6, kZ.end()));
  // After the stream ends, bytes the read-ahead has already taken are ignored, but bytes of
  // the chunk it has not reached count as left over.
  const Bytes tail_small = Plus(kZ, Bytes(10, 0));
  const Bytes tail_large = Plus(kZ, Bytes(5000, 0));
  RunCases({
      {"valid", full, kOk},
      {"bad filter type", Png({kHead, Chunk("IDAT", Zlib(bad_filter)), kEnd}),
       Inv("bad filter type")},
      {"first IDAT empty, then IEND", Png({kHead, Chunk("IDAT", {}), kEnd}),
       Inv("not enough pixel data")},
      {"stream ends early", Png({kHead, Chunk("IDAT", Zlib(short_raw)), kEnd}),
       Inv("not enough pixel data")},
      {"next chunk not IDAT", Png({kHead, split1, Chunk("tEXt", {}), split2, kEnd}),
       Inv("not enough pixel data")},
      {"file ends inside IDAT", Cut(full, idat_data + 5), Inv("not enough pixel data")},
      {"file ends between IDATs", Png({kHead, split1}), Inv("not enough pixel data")},
      {"file ends in IDAT CRC", Cut(full, idat_data + kZ.size() + 2), kEof},
      {"first IDAT bad CRC", Png({kHead, FlipLast(split1), split2, kEnd}), Inv("invalid checksum")},
      {"last IDAT bad CRC", Png({kHead, split1, FlipLast(split2), kEnd}), Inv("invalid checksum")},
      {"extra row", Png({kHead, Chunk("IDAT", Zlib(extra_row)), kEnd}), Inv("too much pixel data")},
      {"small tail after stream", Png({kHead, Chunk("IDAT", tail_small), kEnd}), kOk},
      {"tail beyond read-ahead", Png({kHead, Chunk("IDAT", tail_large), kEnd}),
       Inv("too much pixel data")},
      {"unfinished stream, then IEND", Png({kHead, Chunk("IDAT", Unfinished(kRaw)), kEnd}),
       AfterRows(Inv("not enough pixel data"))},
      {"unfinished stream, file ends", Png({kHead, Chunk("IDAT", Unfinished(kRaw))}),
       AfterRows(kEof)},
      {"bad checksum after last row", Png({kHead, Chunk("IDAT", FlipLast(kZ)), kEnd}),
       AfterRows(Stream("zlib: invalid checksum"))},
      {"bad checksum before last row", Png({kHead, Chunk("IDAT", FlipLast(Zlib(short_raw))), kEnd}),
       Stream("zlib: invalid checksum")},
      {"corrupt DEFLATE", Png({kHead, Chunk("IDAT", {0x78, 0xda, 0xff, 0xff, 0xff}), kEnd}),
       Stream("flate: corrupt input before offset 1")},
      {"corrupt DEFLATE after last row",
       Png({kHead, Chunk("IDAT", Plus(Unfinished(kRaw), {0xff, 0xff})), kEnd}),
       AfterRows(Stream("flate: corrupt input before offset " +
                        std::to_string(Unfinished(kRaw).size() - 2 + 1)))},
      // A literal, then a match reaching two bytes back when only one has been written.
      {"distance before the start",
       Png({kHead, Chunk("IDAT", {0x78, 0x01, 0x4b, 0x04, 0x42, 0x00}), kEnd}),
       Stream("flate: corrupt input before offset 3")},
      {"zlib header check", Png({kHead, Chunk("IDAT", {0x78, 0xdb, 1, 2}), kEnd}),
       Stream("zlib: invalid header")},
      {"zlib method 7", Png({kHead, Chunk("IDAT", {0x77, 0x01, 1, 2}), kEnd}),
       Stream("zlib: invalid header")},
      {"zlib window 64K", Png({kHead, Chunk("IDAT", {0x88, 0x1c, 1, 2}), kEnd}),
       Stream("zlib: invalid header")},
      {"zlib dictionary", Png({kHead, Chunk("IDAT", {0x78, 0xbb, 0, 0, 0, 2, 1}), kEnd}),
       Stream("zlib: invalid dictionary")},
      {"zlib header over two chunks",
       Png({kHead, Chunk("IDAT", {0x78}), Chunk("IDAT", Bytes(kZ.begin() + 1, kZ.end())), kEnd}),
       kOk},
  });
}

// A final fixed-Huffman block opening with a match whose distance code (30) does not exist,
// padded to each length: an inflater that reads ahead must not count bytes past the end.
TEST_P(PngErrors, CorruptOffsetStaysWithinTheBody) {
  const std::string kCorrupt = "flate: corrupt input before offset ";
  for (size_t len = 2; len <= 24; ++len) {
    Bytes body(len, 0);
    body[0] = 0x03;
    body[1] = 0x3e;
    const Outcome got =
        OutcomeOf(Decode(Png({kHead, Chunk("IDAT", Plus({0x78, 0x01}, body)), kEnd})));
    ASSERT_TRUE(got.text.starts_with(kCorrupt)) << len << ": " << got.text;
    EXPECT_LE(std::stoull(got.text.substr(kCorrupt.size())), len) << got.text;
  }
}

// A longer stream with one byte damaged at every place, in three ways. (A change in the
// padding bits after the last block goes unnoticed.)
struct Damaged {
  Bytes zlib;                // the undamaged stream
  std::vector<Bytes> files;  // each with one damaged byte
};

const Damaged& DamagedStreams() {
  static const Damaged d = [] {
    const uint32_t w = 64, h = 32;
    Bytes raw;
    for (uint32_t y = 0; y < h; ++y) {
      raw.push_back(uint8_t(y % 5));
      for (uint32_t i = 0; i < w * 3; ++i) raw.push_back(uint8_t((i * 5 + y * 3) ^ (i >> 4)));
    }
    Damaged d;
    d.zlib = Zlib(raw);
    const Bytes head = IhdrChunk(w, h, 8, 2);
    for (size_t at = 2; at < d.zlib.size(); ++at) {
      for (uint8_t flip : {0x01, 0x10, 0xff}) {
        Bytes bad = d.zlib;
        bad[at] ^= flip;
        d.files.push_back(Png({head, Chunk("IDAT", bad), kEnd}));
      }
    }
    return d;
  }();
  return d;
}

// Whatever the damage, the reader gives one of the image-data errors, and a corrupt-input
// offset counts no more bytes than follow the zlib header (damage can make the stream run on
// into the checksum).
TEST_P(PngErrors, DamagedStreamGivesAnImageDataError) {
  const Damaged& d = DamagedStreams();
  const std::string kCorrupt = "flate: corrupt input before offset ";
  for (size_t i = 0; i < d.files.size(); ++i) {
    const Outcome got = OutcomeOf(Decode(d.files[i]));
    if (got == kOk) continue;
    EXPECT_EQ(got.kind, Error::Kind::kInvalid) << "file " << i << ": " << got.text;
    // The stream's own texts come bare, or under the prefix after the last row.
    std::string text = got.text;
    if (text.starts_with(kInv)) text = text.substr(sizeof kInv - 1);
    if (text.starts_with(kCorrupt)) {
      EXPECT_LE(std::stoull(text.substr(kCorrupt.size())), d.zlib.size() - 2) << "file " << i;
      continue;
    }
    EXPECT_TRUE(text == "zlib: invalid checksum" || got == Inv("not enough pixel data") ||
                got == Inv("too much pixel data") || got == Inv("bad filter type"))
        << "file " << i << ": " << got.text;
  }
}

// Serves the bytes it holds, then fails like a broken disk.
class FailingSource final : public ByteSource {
 public:
  FailingSource(Bytes data, size_t fail_at) : data_(std::move(data)), fail_at_(fail_at) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    if (pos_ >= fail_at_) return Fail(Error::Kind::kIo, "read in.png: Input/output error");
    size_t n = std::min({out.size(), fail_at_ - pos_, data_.size() - pos_});
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  Bytes data_;
  size_t fail_at_;
  size_t pos_ = 0;
};

// A read error keeps its text and kind; only after the last row does it take the prefix.
TEST_P(PngErrors, ReadErrorsKeepTheirTextAndKind) {
  const Bytes trailer(kZ.end() - 4, kZ.end());
  const Bytes first_idat = Chunk("IDAT", Bytes(kZ.begin(), kZ.end() - 4));
  const Bytes full =
      Png({kHead, Chunk("tEXt", Bytes(10, 0)), first_idat, Chunk("IDAT", trailer), kEnd});
  const size_t text_data = 8 + kHead.size() + 8;
  const size_t idat_data = text_data + 10 + 4 + 8;
  const size_t second_idat = idat_data + first_idat.size() - 8;
  const Outcome failed{Error::Kind::kIo, "read in.png: Input/output error"};
  const struct {
    size_t at;
    Outcome want;
  } cases[] = {
      {10, failed},
      {text_data + 3, failed},
      {idat_data + 3, failed},
      {second_idat, AfterRows(failed)},  // the checksum's chunk, needed once the rows are done
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    FailingSource src(full, c.at);
    LookaheadStream in(src);
    EXPECT_EQ(OutcomeOf(ReadPngWith(in, {.inflater = GetParam()})), c.want);
  }
}

// The reader's own inflater finds damage where zlib's does and reports it at the same offset,
// so a damaged stream gives the same outcome, text for text, with either.
TEST(PngInflaters, DamagedStreamsGiveTheSameOutcomeWithEither) {
  ASSERT_EQ(PngInflaters().size(), 2u);
  const Damaged& d = DamagedStreams();
  for (size_t i = 0; i < d.files.size(); ++i) {
    EXPECT_EQ(OutcomeOf(DecodeWith(d.files[i], PngInflater::kOwn)),
              OutcomeOf(DecodeWith(d.files[i], PngInflater::kZlib)))
        << "file " << i;
  }
}

}  // namespace
}  // namespace tp::test
