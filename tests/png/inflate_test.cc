#include "input/png/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tp::png {
namespace {

using Bytes = std::vector<uint8_t>;

// What inflating a raw DEFLATE stream gave: the status it stopped with (kOk: it wants more
// input), the bytes and the input used (the offset a corrupt stream is reported at).
struct Result {
  InflateStep::Status status = InflateStep::kOk;
  Bytes out;
  uint64_t offset = 0;
  bool operator==(const Result&) const = default;
};

// zlib's raw inflate in one call: the behaviour to match.
Result Reference(const Bytes& stream) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  Result r;
  r.out.resize(4 << 20);
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = r.out.data();
  z.avail_out = uInt(r.out.size());
  const int got = inflate(&z, Z_NO_FLUSH);
  r.status = got == Z_STREAM_END   ? InflateStep::kEnd
             : got == Z_DATA_ERROR ? InflateStep::kCorrupt
                                   : InflateStep::kOk;
  r.out.resize(z.total_out);
  r.offset = z.total_in;
  inflateEnd(&z);
  return r;
}

using Sizes = std::function<size_t()>;

// The decoder fed input and output room in pieces of the sizes given; the unused part of an
// input piece is offered again with the next.
Result Own(const Bytes& stream, const Sizes& in_piece, const Sizes& out_piece) {
  auto f = NewOwnInflater();
  Result r;
  size_t pos = 0;
  Bytes room;
  for (;;) {
    room.resize(out_piece());
    const size_t n = std::min(in_piece(), stream.size() - pos);
    const InflateStep s = f->Run(stream.data() + pos, n, room.data(), room.size());
    if (s.consumed > n || s.produced > room.size()) {
      ADD_FAILURE() << "took or gave more than there was";
      break;
    }
    pos += s.consumed;
    r.out.insert(r.out.end(), room.begin(), room.begin() + ptrdiff_t(s.produced));
    r.status = s.status;
    if (s.status != InflateStep::kOk) break;
    if (s.consumed == 0 && s.produced == 0) {
      EXPECT_EQ(pos, stream.size()) << "no progress with input left";
      break;
    }
  }
  r.offset = f->Offset();
  if (r.status == InflateStep::kEnd) {
    EXPECT_EQ(f->Adler(), adler32(1, r.out.data(), uInt(r.out.size())));
    uint8_t back[8];
    EXPECT_EQ(f->TakeBack(back), 0u);
  }
  return r;
}

// Every way of feeding gives zlib's result: all at once, a byte at a time and random pieces.
void ExpectLikeZlib(const Bytes& stream, const std::string& what) {
  SCOPED_TRACE(what);
  const Result want = Reference(stream);
  auto big = [] { return size_t{1} << 20; };
  auto one = [] { return size_t{1}; };
  std::mt19937 rng(uint32_t(stream.size()));
  auto random = [&rng] {
    const uint32_t kind = rng() % 4;
    return kind == 0 ? 1 + rng() % 8 : kind == 1 ? 1 + rng() % 300 : 1 + rng() % 70000;
  };
  EXPECT_EQ(Own(stream, big, big), want);
  EXPECT_EQ(Own(stream, one, one), want);
  EXPECT_EQ(Own(stream, one, big), want);
  EXPECT_EQ(Own(stream, big, one), want);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Own(stream, random, random), want);
}

// Writes DEFLATE's bit order: fields from the lowest bit, Huffman codes from their top bit.
class BitWriter {
 public:
  void Bits(uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Bit(i < 32 ? (v >> i) & 1 : 0);
  }
  void Code(uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) Bit((code >> i) & 1);
  }
  void Align() {
    while (n_ % 8) Bit(0);
  }
  Bytes Done() {
    Align();
    return bytes_;
  }
  void Byte(uint8_t b) { bytes_.push_back(b), n_ += 8; }

 private:
  void Bit(unsigned b) {
    if (n_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= uint8_t(b << (n_ % 8));
    ++n_;
  }
  Bytes bytes_;
  size_t n_ = 0;
};

// Canonical codes for the lengths.
std::vector<uint32_t> Codes(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> count(16), next(16), codes(lengths.size());
  for (uint8_t l : lengths) count[l]++;
  count[0] = 0;
  for (unsigned len = 1, code = 0; len < 16; ++len) next[len] = code = (code + count[len - 1]) << 1;
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

constexpr unsigned kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

unsigned LenExtra(unsigned i) { return i < 8 || i == 28 ? 0 : (i - 4) / 4; }
unsigned DistExtra(unsigned i) { return i < 4 ? 0 : (i - 2) / 2; }

// A block's symbols under given codes: literals, matches and the end (any symbol, even one
// the format lacks, can be written by number with Sym).
struct Block {
  Block(std::vector<uint8_t> lit_lengths, std::vector<uint8_t> dist_lengths, BitWriter* writer)
      : lit(std::move(lit_lengths)),
        dist(std::move(dist_lengths)),
        w(writer),
        lit_codes(Codes(lit)),
        dist_codes(Codes(dist)) {}
  std::vector<uint8_t> lit, dist;  // code lengths
  BitWriter* w;
  std::vector<uint32_t> lit_codes, dist_codes;
  void Sym(unsigned s) { w->Code(lit_codes[s], lit[s]); }
  void Literal(uint8_t b) { Sym(b); }
  void Match(unsigned len, unsigned d) {
    unsigned i = 28;
    while (kLenBase[i] > len) --i;
    Sym(257 + i);
    w->Bits(len - kLenBase[i], LenExtra(i));
    unsigned j = 29;
    while (kDistBase[j] > d) --j;
    w->Code(dist_codes[j], dist[j]);
    w->Bits(d - kDistBase[j], DistExtra(j));
  }
  void End() { Sym(256); }
};

std::vector<uint8_t> FixedLit() {
  std::vector<uint8_t> l(288);
  for (unsigned s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return l;
}

Block Fixed(BitWriter& w, bool last) {
  w.Bits(last, 1);
  w.Bits(1, 2);
  return {FixedLit(), std::vector<uint8_t>(32, 5), &w};
}

// A dynamic block header for the lengths (lit: 257-286 of them, dist: 1-30), every length
// written as a 4-bit code of the code-length code; `codelen` replaces that code's lengths.
Block Dynamic(BitWriter& w, bool last, std::vector<uint8_t> lit, std::vector<uint8_t> dist,
              std::vector<uint8_t> codelen = {}) {
  static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
  w.Bits(last, 1);
  w.Bits(2, 2);
  w.Bits(unsigned(lit.size() - 257), 5);
  w.Bits(unsigned(dist.size() - 1), 5);
  w.Bits(19 - 4, 4);
  if (codelen.empty()) {
    codelen.assign(19, 4);
    codelen[16] = codelen[17] = codelen[18] = 0;
  }
  for (unsigned i = 0; i < 19; ++i) w.Bits(codelen[kOrder[i]], 3);
  const auto cl_codes = Codes(codelen);
  for (uint8_t l : lit) w.Code(cl_codes[l], codelen[l]);
  for (uint8_t l : dist) w.Code(cl_codes[l], codelen[l]);
  return {std::move(lit), std::move(dist), &w};
}

Bytes Stored(const Bytes& data, bool last, uint16_t nlen_flip = 0) {
  BitWriter w;
  w.Bits(last, 1);
  w.Bits(0, 2);
  w.Align();
  const uint16_t n = uint16_t(data.size());
  w.Bits(n, 16);
  w.Bits(uint16_t(~n ^ nlen_flip), 16);
  for (uint8_t b : data) w.Byte(b);
  return w.Done();
}

Bytes Deflated(const Bytes& data, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
  Bytes out(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Picture-like bytes: runs, repeats at pixel distances and noise.
Bytes Data(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = rng() % 16;
    d[i] = i >= 4 && r < 10        ? d[i - 1 - r % 4]
           : i >= 3000 && r < 13   ? d[i - 3000]
           : i >= 32768 && r == 13 ? d[i - 32768]
                                   : uint8_t(rng());
  }
  return d;
}

struct Case {
  std::string name;
  Bytes stream;
};

// Hand-made streams for the edges of the format, valid and not.
// A final fixed block with the symbols `body` writes.
Case FixedCase(const std::string& name, const std::function<void(Block&)>& body) {
  BitWriter w;
  Block b = Fixed(w, true);
  body(b);
  return {name, w.Done()};
}

// Fixed blocks: copies at every short distance, the longest length both ways, the codes the
// fixed code has but the format does not, and distances past the output.
std::vector<Case> FixedCases() {
  std::vector<Case> cases;
  const Bytes some = Data(40, 7);
  for (unsigned d = 1; d <= 16; ++d) {
    cases.push_back(FixedCase("overlap at distance " + std::to_string(d), [&](Block& b) {
      for (unsigned i = 0; i < d; ++i) b.Literal(some[i]);
      for (unsigned len : {3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 100u, 258u}) b.Match(len, d);
      b.End();
    }));
  }
  cases.push_back(FixedCase("length 258 both ways", [&](Block& b) {
    b.Literal(1);
    b.Literal(2);
    b.Match(258, 2);
    b.Sym(284);  // base 227 and all five extra bits set: 258 too
    b.w->Bits(31, 5);
    b.w->Code(1, 5);  // distance code 1: distance 2
    b.End();
  }));
  cases.push_back(FixedCase("literal 286", [](Block& b) {
    b.Literal(9);
    b.Sym(286);
  }));
  cases.push_back(FixedCase("literal 287", [](Block& b) { b.Sym(287); }));
  cases.push_back(FixedCase("distance code 30", [](Block& b) {
    b.Literal(9);
    b.Sym(257);
    b.w->Code(30, 5);
  }));
  cases.push_back(FixedCase("distance past the output", [](Block& b) {
    b.Literal(9);
    b.Match(3, 2);
    b.End();
  }));
  cases.push_back(FixedCase("match first", [](Block& b) { b.Match(3, 1); }));
  cases.push_back(FixedCase("only the end", [](Block& b) { b.End(); }));
  return cases;
}

// The whole window, stored blocks (empty ones too) and the block type that does not exist.
std::vector<Case> WindowAndStoredCases() {
  std::vector<Case> cases;
  const Bytes lots = Data(32768, 3);
  cases.push_back(FixedCase("distance 32768", [&](Block& b) {
    for (uint8_t c : lots) b.Literal(c);
    b.Match(258, 32768);
    b.Match(200, 32768);
    b.End();
  }));
  cases.push_back(FixedCase("distance 32768 one byte early", [&](Block& b) {
    for (size_t i = 0; i + 1 < lots.size(); ++i) b.Literal(lots[i]);
    b.Match(3, 32768);
  }));
  auto join = [](std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  cases.push_back({"stored", Stored(Data(1000, 5), true)});
  cases.push_back({"empty stored blocks", join({Stored({}, false), Stored({}, false),
                                                Stored(Data(70, 1), false), Stored({}, true)})});
  cases.push_back({"stored lengths disagree", Stored(Data(10, 5), true, 0x0100)});
  cases.push_back({"block type 3", {0x07, 0x00}});
  cases.push_back({"block type 3 after a block", join({Stored(Data(5, 1), false), {0x07}})});
  return cases;
}

// A final dynamic block with these code lengths and the symbols `body` writes.
Case DynamicCase(const std::string& name, std::vector<uint8_t> lit, std::vector<uint8_t> dist,
                 const std::function<void(Block&)>& body, std::vector<uint8_t> codelen = {}) {
  BitWriter w;
  Block b = Dynamic(w, true, std::move(lit), std::move(dist), std::move(codelen));
  body(b);
  return {name, w.Done()};
}

// Lengths 1..15 and one more 15: a complete code with the longest codes there are, used once
// and then often enough for the fast loop, with and without long matches between.
std::vector<Case> LongCodeCases() {
  std::vector<uint8_t> deep(286, 0);
  static constexpr unsigned kSyms[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                         'i', 'j', 'k', 'l', 'm', 'n', 256, 285};
  for (unsigned i = 0; i < 16; ++i) deep[kSyms[i]] = uint8_t(std::min(i + 1, 15u));
  return {DynamicCase("codes of 15 bits", deep, {1},
                      [&](Block& b) {
                        for (unsigned i = 0; i < 14; ++i) b.Literal(uint8_t(kSyms[i]));
                        b.Match(258, 1);
                        b.Literal('n');
                        b.End();
                      }),
          DynamicCase("codes of 15 bits, many", deep, {1}, [&](Block& b) {
            for (int i = 0; i < 300; ++i) {
              for (unsigned k = 0; k < 14; ++k) b.Literal(uint8_t(kSyms[(k * 5 + i) % 14]));
              if (i % 3 == 0) b.Match(258, 1);
            }
            b.End();
          })};
}

// Sets of code lengths at the edges: single one-bit codes and empty sets (allowed, until the
// missing code is met), over-subscribed and incomplete ones, no end code.
std::vector<Case> CodeSetCases() {
  std::vector<Case> cases;
  std::vector<uint8_t> two(257, 0);
  two['x'] = 1;
  two[256] = 1;
  auto x_then_end = [](Block& b) {
    b.Literal('x');
    b.End();
  };
  auto end = [](Block& b) { b.End(); };
  cases.push_back(DynamicCase("one-bit codes", two, {1, 1}, x_then_end));
  cases.push_back(DynamicCase("no distance codes", two, {0}, x_then_end));
  std::vector<uint8_t> len_too(258, 0);
  len_too['x'] = 2;
  len_too[256] = 2;
  len_too[257] = 1;
  for (uint8_t dist : {0, 1}) {
    const char* name = dist ? "the missing one-bit distance code" : "a distance from an empty set";
    cases.push_back(DynamicCase(name, len_too, {dist}, [](Block& b) {
      b.Literal('x');
      b.Sym(257);
      b.w->Bits(1, 1);
    }));
  }
  std::vector<uint8_t> lonely(257, 0);
  lonely[256] = 1;
  cases.push_back(DynamicCase("one literal/length code", lonely, {1}, end));
  cases.push_back(DynamicCase("the missing literal/length code", lonely, {1},
                              [](Block& b) { b.w->Code(1, 1); }));
  std::vector<uint8_t> over = two, gap = two, no_end = two;
  over['y'] = 1;
  gap['x'] = 2;
  no_end[256] = 0;
  no_end['y'] = 1;
  cases.push_back(DynamicCase("over-subscribed", over, {1}, end));
  cases.push_back(DynamicCase("incomplete", gap, {1}, end));
  cases.push_back(DynamicCase("no end code", no_end, {1}, [](Block& b) { b.Literal('x'); }));
  cases.push_back(DynamicCase("incomplete distances", two, {2, 2, 2}, end));
  return cases;
}

// Code-length codes that are incomplete, empty (every length then reads as a zero a bit long,
// and the missing end code is found after them) or over-subscribed.
std::vector<Case> CodeLengthCodeCases() {
  std::vector<uint8_t> two(257, 0);
  two['x'] = 1;
  two[256] = 1;
  std::vector<uint8_t> gap(19, 4), over(19, 4);
  gap[16] = gap[17] = gap[18] = gap[15] = 0;
  return {
      DynamicCase(
          "incomplete code-length code", two, {1}, [](Block& b) { b.End(); }, gap),
      DynamicCase(
          "empty code-length code", two, {1}, [](Block& b) { b.w->Bits(0, 400); },
          std::vector<uint8_t>(19, 0)),
      DynamicCase(
          "over-subscribed code-length code", two, {1}, [](Block&) {}, over),
  };
}

// Repeat codes in the header, written by hand: the counts, then the code-length code (4 bits
// for lengths 0-7, 3 for length 8 and the repeats 16-18), then the lengths with `body`.
Case Repeats(const std::string& name, unsigned nlit, unsigned ndist,
             const std::function<void(BitWriter&, const std::vector<uint32_t>&)>& body) {
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(2, 2);
  w.Bits(nlit - 257, 5);
  w.Bits(ndist - 1, 5);
  w.Bits(19 - 4, 4);
  static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::vector<uint8_t> cl(19, 0);
  for (unsigned s : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) cl[s] = 4;
  cl[16] = cl[17] = cl[18] = 3;
  cl[8] = 3;
  for (unsigned i = 0; i < 19; ++i) w.Bits(cl[kOrder[i]], 3);
  const auto codes = Codes(cl);
  body(w, codes);
  return {name, w.Done()};
}

std::vector<Case> RepeatCases() {
  std::vector<Case> cases;
  cases.push_back(Repeats("repeat with nothing before", 257, 1, [](BitWriter& w, auto& c) {
    w.Code(c[16], 3);
    w.Bits(0, 2);
  }));
  cases.push_back(Repeats("repeat past the end", 257, 1, [](BitWriter& w, auto& c) {
    w.Code(c[18], 3);
    w.Bits(127, 7);  // 138 zeros
    w.Code(c[18], 3);
    w.Bits(108, 7);  // 119 more: 257
    w.Code(c[17], 3);
    w.Bits(0, 3);  // 3 more than there are
  }));
  cases.push_back(Repeats("repeats across both sets", 258, 2, [](BitWriter& w, auto& c) {
    w.Code(c[18], 3);
    w.Bits(127, 7);  // 0-137 unused
    w.Code(c[18], 3);
    w.Bits(107, 7);   // to 255
    w.Code(c[2], 4);  // 256: 2
    w.Code(c[16], 3);
    w.Bits(0, 2);  // 257 and both distances: 2 too, which leaves the literal/length code short
  }));
  cases.push_back(Repeats("too many literal/length codes", 287, 1, [](BitWriter&, auto&) {}));
  cases.push_back(Repeats("too many distance codes", 257, 31, [](BitWriter&, auto&) {}));
  return cases;
}

TEST(OwnInflater, HandMadeStreamsLikeZlib) {
  for (const auto& table : {FixedCases(), WindowAndStoredCases(), LongCodeCases(), CodeSetCases(),
                            CodeLengthCodeCases(), RepeatCases()}) {
    for (const Case& c : table) ExpectLikeZlib(c.stream, c.name);
  }
}

// Every prefix of each stream: cut inside any field, the decoder wants more and has given
// exactly what zlib gives.
TEST(OwnInflater, CutStreamsLikeZlib) {
  for (const auto& table : {FixedCases(), WindowAndStoredCases(), LongCodeCases(), CodeSetCases(),
                            CodeLengthCodeCases(), RepeatCases()}) {
    for (const Case& c : table) {
      const size_t step = std::max<size_t>(1, c.stream.size() / 400);
      for (size_t n = 0; n < c.stream.size(); n += step) {
        ExpectLikeZlib(Bytes(c.stream.begin(), c.stream.begin() + ptrdiff_t(n)),
                       c.name + " cut at " + std::to_string(n));
      }
    }
  }
}

// zlib's encoder at every strategy, over more than the decoder's buffer holds, with bytes after
// the body, and damaged at spread-out places.
TEST(OwnInflater, ZlibStreamsLikeZlib) {
  const Bytes data = Data(300000, 11);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
    for (int level : {1, 9}) {
      Bytes s = Deflated(data, level, strategy);
      const std::string name = std::to_string(strategy) + "/" + std::to_string(level);
      Bytes tail = s;
      tail.insert(tail.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
      ExpectLikeZlib(tail, name + " with bytes after");
      for (size_t at = 3; at < s.size(); at += s.size() / 3) {
        Bytes bad = s;
        bad[at] ^= uint8_t(0x5a + at);
        ExpectLikeZlib(bad, name + " damaged at " + std::to_string(at));
      }
    }
  }
}

}  // namespace
}  // namespace tp::png
