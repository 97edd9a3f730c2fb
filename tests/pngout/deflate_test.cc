#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pngout/deflate_arena.h"
#include "pngout/deflate_zlib.h"

namespace tp::deflate {
namespace {

using Bytes = std::vector<uint8_t>;

struct Collect final : StreamSink {
  Bytes bytes;
  size_t largest = 0;
  Status Take(std::span<const uint8_t> piece) override {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    largest = std::max(largest, piece.size());
    return {};
  }
};

// The stream of `in`, handed over in pieces of `step` bytes (0: all at once), searched from the
// pixel starts of rows of `row_size` bytes, by a stream told to expect `expected` bytes (0:
// nothing known).
Bytes Compress(const Bytes& in, size_t step = 0, size_t row_size = 4097, size_t expected = 0) {
  ZlibStream z;
  EXPECT_TRUE(z.Init(row_size, expected));
  Collect sink;
  if (step == 0) step = in.size() + 1;
  for (size_t at = 0; at < in.size(); at += step) {
    const size_t n = std::min(step, in.size() - at);
    EXPECT_TRUE(z.Write({in.data() + at, n}, sink).has_value());
  }
  EXPECT_TRUE(z.Finish(sink).has_value());
  EXPECT_LE(sink.largest, ZlibStream::kMaxPiece);
  return sink.bytes;
}

Bytes Inflate(const Bytes& z, size_t expect) {
  Bytes out(expect + 16);
  uLongf n = out.size();
  EXPECT_EQ(uncompress(out.data(), &n, z.data(), uLong(z.size())), Z_OK);
  out.resize(n);
  return out;
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

// Filtered rows of a grey, opaque picture: each row a filter byte, then f, f, f, 0 per pixel.
Bytes GreyRows(size_t w, size_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  for (size_t y = 0; y < h; ++y) {
    b.push_back(uint8_t(rng() % 5));
    for (size_t x = 0; x < w; ++x) {
      const uint8_t f = uint8_t(rng() % 7);
      b.insert(b.end(), {f, f, f, 0});
    }
  }
  return b;
}

// The first block's type: 0 stored, 1 fixed codes, 2 dynamic codes.
int FirstBlockType(const Bytes& z) { return (z[2] >> 1) & 3; }

TEST(DeflateStream, SmallStreamsInflateBack) {
  Bytes repeat = Random(32768, 1);
  repeat.insert(repeat.end(), repeat.begin(), repeat.end());  // matches at exactly 32768
  Bytes past = Random(32769, 2);
  past.insert(past.end(), past.begin(), past.end());  // the copy is one byte out of reach
  Bytes runs(100000, 7);                              // runs far longer than 258
  for (size_t i = 0; i < runs.size(); i += 1000) runs[i] = uint8_t(i);
  const Bytes text = [] {
    std::string s = "a short text, a short text, fixed codes fit it best. ";
    return Bytes(s.begin(), s.end());
  }();
  struct Case {
    const char* name;
    Bytes in;
    int first_block;  // -1: any
    size_t max_size;  // 0: no bound checked beyond ZlibBound
  };
  const Case cases[] = {
      {"empty", {}, 1, 16},
      {"one filter byte", {0}, 1, 16},
      {"one pixel", {1, 10, 20, 30, 255}, 1, 20},
      {"distance 32768", repeat, -1, 32768 + 2000},
      {"distance 32769", past, 0, 0},
      {"long runs", runs, 2, 2000},
      {"text", text, -1, 0},
      {"random rows", Random(300001, 3), 0, 0},
      {"grey rows", GreyRows(1000, 40, 4), 2, 0},
      {"window edge",
       [] {
         Bytes b = Random(40000, 5);
         for (size_t i = 32760; i < 40000; ++i) b[i] = b[i - 32760];
         return b;
       }(),
       -1, 32760 + 2000},
  };
  // Rows of 1024 and 512 pixels: a distance of 32768 bytes is 8 rows less 2 pixels, or 16 rows
  // less 4, from pixel to pixel.
  for (size_t row_size : {size_t{2049}, size_t{4097}})
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", rows of " << row_size);
      const Bytes z = Compress(c.in, 0, row_size);
      ASSERT_GE(z.size(), 6u);
      EXPECT_EQ(z[0], 0x78);
      EXPECT_EQ(z[1], 0x9C);
      EXPECT_EQ(Inflate(z, c.in.size()), c.in);
      EXPECT_LE(z.size(), ZlibBound(c.in.size()));
      if (c.first_block >= 0) {
        EXPECT_EQ(FirstBlockType(z), c.first_block);
      }
      if (c.max_size) {
        EXPECT_LE(z.size(), c.max_size);
      }
    }
  // Out of reach means no match: the copy is stored again.
  EXPECT_GT(Compress(past).size(), past.size());
}

// The stream depends on the input alone, never on the pieces it came in.
TEST(DeflateStream, PiecesDoNotChangeTheStream) {
  Bytes in = GreyRows(700, 300, 9);
  const Bytes noise = Random(200000, 10);
  in.insert(in.end(), noise.begin(), noise.end());
  in.insert(in.end(), in.begin(), in.begin() + 500000);
  for (size_t row_size : {size_t{2801}, size_t{5}, size_t{13}}) {
    const Bytes whole = Compress(in, 0, row_size);
    EXPECT_EQ(Inflate(whole, in.size()), in);
    for (size_t step : {1u, 7u, 2801u, 65536u, 300007u}) {
      EXPECT_EQ(Compress(in, step, row_size), whole) << step << ", rows of " << row_size;
    }
  }
}

// A stream expected to fill the window or more, or of unknown length, has the full tables: its
// bytes are those of full-sized ones whatever length it was told. A shorter expected length
// sizes the hash heads, so it sets the bytes; they are still the same in any pieces, also when
// far more input comes than expected and everything grows part way, and they inflate back.
TEST(DeflateStream, OnlyAShortExpectedLengthChangesTheStream) {
  Bytes mixed = GreyRows(300, 30, 11);
  const Bytes noise = Random(9000, 12);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + 20000);
  const Bytes big = GreyRows(2000, 500, 13);  // past the window and the first buffer
  struct Case {
    const char* name;
    const Bytes& in;
    size_t row_size;
  };
  const Case cases[] = {{"grey rows", mixed, 1201},
                        {"rows of three pixels", mixed, 13},
                        {"large grey rows", big, 8001}};
  for (const Case& c : cases) {
    const Bytes full = Compress(c.in, 0, c.row_size);
    for (size_t expected : {c.in.size(), kWindowSize, c.in.size() * 2}) {
      EXPECT_EQ(Compress(c.in, 4099, c.row_size, expected), full)
          << c.name << ", expecting " << expected;
    }
    for (size_t expected : {size_t{1}, size_t{8000}, size_t{16000}}) {
      const Bytes z = Compress(c.in, 0, c.row_size, expected);
      EXPECT_EQ(Inflate(z, c.in.size()), c.in) << c.name << ", expecting " << expected;
      for (size_t step : {size_t{c.row_size}, size_t{4099}}) {
        EXPECT_EQ(Compress(c.in, step, c.row_size, expected), z)
            << c.name << ", expecting " << expected << ", pieces of " << step;
      }
    }
  }
}

// Small pictures, told their length as the writer tells it: every width up to 300 pixels in one,
// two and five rows (chain slots and hash heads of every size below the window) inflates back,
// and row by row gives the stream of the rows given whole.
TEST(DeflateStream, SmallPicturesOfEveryWidthInflateBack) {
  for (size_t w = 1; w <= 300; ++w) {
    const size_t row_size = 1 + 4 * w;
    for (size_t h : {1, 2, 5}) {
      // Runs of a few colours with noise between, so matches of every kind are found.
      std::mt19937 rng(uint32_t(w * 8 + h));
      Bytes in;
      for (size_t i = 0; i < h * row_size; ++i) {
        in.push_back(i % row_size == 0 ? uint8_t(rng() % 5) : uint8_t(rng() % 9 < 6 ? 0 : rng()));
      }
      SCOPED_TRACE(::testing::Message() << w << " x " << h);
      const Bytes whole = Compress(in, 0, row_size, in.size());
      EXPECT_EQ(Inflate(whole, in.size()), in);
      EXPECT_LE(whole.size(), ZlibBound(in.size()));
      EXPECT_EQ(Compress(in, row_size, row_size, in.size()), whole);
    }
  }
}

// Small arenas share one block the process keeps, or take the heap while it is held; large
// ones are mappings. What a stream wrote must never show through where zeros were asked for,
// in the block reused or in any other, and two arenas alive at once never overlap.
TEST(DeflateArena, ZeroedWhereAskedAndApartWhenAliveTogether) {
  for (size_t size : {size_t{100000}, Arena::kSmallBytes - 1, Arena::kSmallBytes}) {
    const size_t n = (size / 2) & ~size_t{63};
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, round " << round);
      Arena arenas[2];
      uint8_t* zeroed[2] = {};
      for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(arenas[k].Reserve(size));
        auto* raw = static_cast<uint8_t*>(arenas[k].Take(960));
        zeroed[k] = static_cast<uint8_t*>(arenas[k].TakeZeroed(n));
        ASSERT_NE(raw, nullptr);
        ASSERT_NE(zeroed[k], nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed[k]) % 64, 0u);
        EXPECT_EQ(std::count(zeroed[k], zeroed[k] + n, 0), ptrdiff_t(n));
        EXPECT_EQ(arenas[k].Take(size), nullptr);
        std::fill_n(raw, 960, uint8_t{0xAB});
        std::fill_n(zeroed[k], n, uint8_t(0xC0 + k));
      }
      EXPECT_EQ(std::count(zeroed[0], zeroed[0] + n, 0xC0), ptrdiff_t(n));
    }
  }
}

// Rows of pixels drawn from six colours: every pair of pixels recurs a few hundred times in the
// window, so only a search that reaches far along the common pairs finds a long copy from seven
// rows back. Found, the copy costs a few symbols; missed, it costs about as much as new pixels.
TEST(DeflateStream, FindsALongCopyBehindCommonPixels) {
  auto rows = [](uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    for (size_t y = 0; y < 10; ++y) {
      b.push_back(0);
      for (size_t x = 0; x < 1000; ++x) {
        const uint8_t c = uint8_t(rng() % 6);
        b.insert(b.end(), {uint8_t(c * 40), uint8_t(200 - c * 30), uint8_t(c * c), 0});
      }
    }
    return b;
  };
  const Bytes fresh = rows(11);
  Bytes copied = fresh;
  // Seven rows on: pixel starts stay pixel starts.
  std::copy(copied.begin() + 801, copied.begin() + 4801, copied.begin() + 7 * 4001 + 801);
  const Bytes with_copy = Compress(copied, 0, 4001);
  EXPECT_EQ(Inflate(with_copy, copied.size()), copied);
  // 1000 pixels of six colours carry about 320 bytes.
  EXPECT_LT(with_copy.size() + 250, Compress(fresh, 0, 4001).size());
}

Bytes Zlib6(const Bytes& in) {
  uLongf n = compressBound(uLong(in.size()));
  Bytes z(n);
  EXPECT_EQ(compress2(z.data(), &n, in.data(), uLong(in.size()), 6), Z_OK);
  z.resize(n);
  return z;
}

// Rows whose pixels are searched from their starts, against zlib level 6, which searches every
// byte. Long runs of zeros broken by one odd byte inside a pixel: the copy of a run must come
// from one byte back (a copy from a pixel back stops four bytes past the odd one), and a
// 258-byte copy must start where the run does, not at the next pixel (else three literals go out
// before each); each fault alone made these rows 5 to 7 % larger than zlib's, both fixed 1 %.
// A grey picture: one-pixel matches and no deferral put it below zlib's.
TEST(DeflateStream, PixelSearchKeepsUpWithZlibOnRunsAndGreyRows) {
  std::mt19937 rng(5);
  Bytes runs;
  for (size_t y = 0; y < 200; ++y) {
    runs.push_back(2);
    for (size_t x = 0; x < 1024; ++x) runs.push_back(rng() % 300 == 0 ? uint8_t(1 + rng() % 3) : 0);
  }
  const Bytes grey = GreyRows(1000, 100, 9);
  struct Case {
    const Bytes* in;
    size_t row;
    double most;  // times zlib level 6's size
  };
  for (const Case& c : {Case{&runs, 1025, 1.02}, Case{&grey, 4001, 1.0}}) {
    const Bytes z = Compress(*c.in, 0, c.row);
    EXPECT_EQ(Inflate(z, c.in->size()), *c.in);
    EXPECT_LE(double(z.size()), c.most * double(Zlib6(*c.in).size())) << "rows of " << c.row;
  }
}

// Rows a dithered palette picture gives once filtered: each pixel the difference of two of a few
// colours, drawn at random, so pixels recur alone, near and far, and longer copies are rare;
// zlib, searching every byte, finds them all. Then noise: nothing repeats, so the search gives
// up early, which must cost nothing in size. Both stay at or below zlib level 6's size.
TEST(DeflateStream, DitheredAndNoisyRowsStayWithinZlib) {
  std::mt19937 rng(21);
  uint8_t colours[16][3];
  for (auto& c : colours)
    for (auto& v : c) v = uint8_t(rng());
  Bytes dithered;
  for (size_t y = 0; y < 300; ++y) {
    dithered.push_back(2);
    for (size_t x = 0; x < 1000; ++x) {
      const uint8_t* a = colours[rng() % 16];
      const uint8_t* b = colours[rng() % 16];
      dithered.insert(dithered.end(),
                      {uint8_t(a[0] - b[0]), uint8_t(a[1] - b[1]), uint8_t(a[2] - b[2]), 0});
    }
  }
  Bytes noisy;
  for (size_t y = 0; y < 300; ++y) {
    noisy.push_back(1);
    for (size_t x = 0; x < 1000; ++x) {
      noisy.insert(noisy.end(), {uint8_t(rng() % 24), uint8_t(rng() % 24), uint8_t(rng() % 24), 0});
    }
  }
  for (const Bytes* in : {&dithered, &noisy}) {
    const Bytes z = Compress(*in, 0, 4001);
    EXPECT_EQ(Inflate(z, in->size()), *in);
    EXPECT_LE(z.size(), Zlib6(*in).size()) << (in == &noisy ? "noise" : "dithered");
    EXPECT_EQ(Compress(*in, 4001, 4001, in->size()), z);
  }
}

// Incompressible input takes stored blocks, within ZlibBound at and around block sizes.
TEST(DeflateStream, IncompressibleInputStaysWithinTheBound) {
  const size_t b = ZlibStream::kBlockBytes;
  for (size_t n :
       {size_t{0}, size_t{1}, ZlibStream::kBlockSymbols - 1, ZlibStream::kBlockSymbols,
        ZlibStream::kBlockSymbols + 1, b - 1, b, b + kMaxMatch, 3 * b + 1, 5 * kMaxStored}) {
    const Bytes in = Random(n, uint32_t(n));
    const Bytes z = Compress(in, 0, 4097);
    EXPECT_EQ(Inflate(z, n), in) << n;
    EXPECT_LE(z.size(), ZlibBound(n)) << n;
    // Stored blocks of kBlockSymbols bytes: the bound has at most a few bytes to spare (and a
    // header for the short first block that compressible input has).
    EXPECT_GE(z.size() + 5 * (n / kMaxStored) + 13, ZlibBound(n)) << n;
    if (n > 100) {
      EXPECT_EQ(FirstBlockType(z), 0) << n;  // tiny inputs are cheaper in fixed codes
    }
  }
}

}  // namespace
}  // namespace tp::deflate
