#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "common/adler32.h"
#include "input/png/inflate.h"
#include "input/png/inflate_huffman.h"

namespace tp::png {
namespace {

using namespace flate;

// The decoded bytes stay in a buffer of the decoder's own, the last 32 KiB before the output
// area, so that every match copies within one piece of memory; when the area is used up the
// window slides back to the start. Matches may write up to 15 bytes past their end.
constexpr size_t kWindow = 32768;
constexpr size_t kArea = 224 * 1024;
constexpr size_t kSlack = 64;
// How far past the room asked for a call decodes at least: enough for the fast loop to run on
// past narrow rows, little enough for the bytes to stay in the cache until they are copied out.
// It is a soft end: decoding stops at the first symbol past it, in the fast loop as anywhere.
constexpr size_t kAhead = 32 * 1024;
// The most one round of the fast loop writes: two entries of two literals, then a match of
// the longest length, 258; it runs while that much room is left.
constexpr size_t kFastRoom = 4 + 258;
// The fast loop reads 8 bytes at a time, at most twice a symbol.
constexpr size_t kFastInput = 16;
constexpr size_t kLengthSymbols = 286 + 30;
constexpr uint8_t kCodeLenOrder[kCodeLenSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Memory {
  uint8_t window[kWindow + kArea + kSlack];
  uint32_t litlen[kLitLenEntries];
  uint32_t pairs[size_t{1} << kPairBits];
  uint32_t dist[kDistEntries];
  uint32_t codelen[kCodeLenEntries];
  uint8_t lengths[kLengthSymbols];
  uint8_t codelen_lengths[kCodeLenSymbols];
};

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

uint32_t Mask(unsigned bits) { return (uint32_t{1} << bits) - 1; }

// Fills the bit buffer to at least 56 bits with one unaligned load: the bytes already partly
// in it are loaded again at the same place, which changes nothing.
inline void Refill(uint64_t& bits, unsigned& n, const uint8_t*& in) {
  bits |= Load64(in) << n;
  in += (63 - n) >> 3;
  n |= 56;
}

// The entry for the next distance code, a sub-table's bits already dropped.
inline uint32_t LookupDist(const uint32_t* dist, uint64_t& bits, unsigned& n) {
  uint32_t e = dist[bits & Mask(kDistBits)];
  if (e & kSubTable) [[unlikely]] {
    bits >>= kDistBits;
    n -= kDistBits;
    e = dist[Value(e) + (bits & Mask(SubBits(e)))];
  }
  return e;
}

// The entry for the next literal/length code in the pair table, as TakeLiterals and Take use
// it: a literal from a sub-table counts as one.
inline uint32_t LookupLitLen(const uint32_t* pairs, const uint32_t* litlen, uint64_t& bits,
                             unsigned& n) {
  uint32_t e = pairs[bits & Mask(kPairBits)];
  if (e & kSubTable) [[unlikely]] {
    bits >>= kLitLenBits;
    n -= kLitLenBits;
    e = litlen[Value(e) + (bits & Mask(SubBits(e)))];
    if (e & kLiteral) e = (e & ~0xf00u) | 1u << 8;
  }
  return e;
}

// One or two literals of a pair table entry; both bytes are written either way.
inline void TakeLiterals(uint32_t e, uint64_t& bits, unsigned& n, uint8_t*& out) {
  bits >>= AllBits(e);
  n -= AllBits(e);
  out[0] = uint8_t(Value(e));
  out[1] = uint8_t(Value(e) >> 8);
  out += (e >> 8) & 15;
}

// The symbol's value with its extra bits, which are dropped with its code.
inline uint32_t Take(uint32_t e, uint64_t& bits, unsigned& n) {
  const uint32_t v = Value(e) + ((uint32_t(bits) & Mask(AllBits(e))) >> CodeBits(e));
  bits >>= AllBits(e);
  n -= AllBits(e);
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, 8);
}

// Copies a match `dist` back in steps of 16 or 8 bytes where the distance allows. A shorter
// distance's bytes are repeated in a word up to 8 bytes long, which is then stored again and
// again a whole number of periods further on, with no load of bytes just stored. May write up
// to 15 bytes past the match.
inline void CopyMatch(uint8_t* dst, size_t dist, size_t len) {
  const uint8_t* src = dst - dist;
  uint8_t* const end = dst + len;
  if (dist >= 16) {
    do {
      std::memcpy(dst, src, 16);
      dst += 16;
      src += 16;
    } while (dst < end);
    return;
  }
  if (dist >= 8) {
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
    return;
  }
  const unsigned period = unsigned(dist) * 8;
  uint64_t v = Load64(src) & (~uint64_t{0} >> (64 - period));
  v |= v << period;
  if (dist < 4) v |= v << 2 * period;
  if (dist == 1) v |= v << 32;
  // The most whole periods in 8 bytes, by distance.
  static constexpr uint8_t kStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};
  const size_t step = kStep[dist];
  do {
    Store64(dst, v);
    dst += step;
  } while (dst < end);
}

// A raw DEFLATE decoder. The slow path is a state machine that stops at any bit and takes
// input a byte at a time, only as each step needs it; the fast loop runs while a whole symbol's
// input and a whole match's room are at hand, and at its end hands back the whole bytes left in
// its bit buffer. So the input taken is always the bytes needed up to the last bit used, and a
// corrupt stream's offset is the byte holding the last bit of the symbol or field found bad.
class OwnInflater final : public Inflater {
 public:
  bool Init() {
    mem_.reset(new (std::nothrow) Memory);
    if (!mem_) return false;
    out_ = ready_ = mem_->window;
    return true;
  }

  InflateStep Run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n) override;
  uint64_t Offset() const override { return taken_; }
  uint32_t Adler() const override { return adler_; }
  // Whole bytes past the body are never taken in.
  size_t TakeBack(uint8_t*) override { return 0; }

 private:
  enum class Mode {
    kHeader,
    kStoredLengths,
    kStored,
    kCounts,
    kCodeLenLengths,
    kLengths,
    kLitLen,
    kLenExtra,
    kDist,
    kDistExtra,
    kCopy,
    kEnd,
    kCorrupt
  };
  // What a step did: go on to the next, stop for input or room, or the stream ended or is bad.
  enum class Step { kGo, kStop, kEnd, kBad };

  Step Decode();
  Step Header();
  Step StoredLengths();
  Step Stored();
  Step Counts();
  Step CodeLenLengths();
  Step Lengths();
  Step LengthsDone();
  Step LitLen();
  Step Extra(Mode next);
  Step Dist();
  Step Copy();
  Step Fast();
  Step Bad() {
    mode_ = Mode::kCorrupt;
    return Step::kBad;
  }

  bool PullByte() {
    if (in_ == in_end_) return false;
    bits_ |= uint64_t{*in_++} << nbits_;
    nbits_ += 8;
    return true;
  }
  bool Need(unsigned n) {
    while (nbits_ < n) {
      if (!PullByte()) return false;
    }
    return true;
  }
  void Drop(unsigned n) {
    bits_ >>= n;
    nbits_ -= n;
  }
  bool SlowDecode(const uint32_t* table, unsigned root, uint32_t* entry, unsigned* code_bits);
  void MakeRoom();

  std::unique_ptr<Memory> mem_;
  const uint8_t* in_ = nullptr;  // this call's input
  const uint8_t* in_begin_ = nullptr;
  const uint8_t* in_end_ = nullptr;
  uint8_t* out_ = nullptr;       // the next byte to decode, in the window
  uint8_t* out_end_ = nullptr;   // the window's end: no byte is decoded past it
  uint8_t* soft_end_ = nullptr;  // where decoding stops at the next symbol
  uint8_t* ready_ = nullptr;     // the first decoded byte not yet handed out
  Step held_ = Step::kStop;      // how decoding stopped: the end or damage waits for ready_
  uint64_t bits_ = 0;            // bits taken in and not used; none above nbits_
  unsigned nbits_ = 0;
  Mode mode_ = Mode::kHeader;
  bool last_ = false;
  const uint32_t* litlen_ = nullptr;
  const uint32_t* pairs_ = nullptr;
  const uint32_t* dist_ = nullptr;
  uint32_t entry_ = 0;     // a length or distance symbol waiting for its extra bits
  uint32_t length_ = 0;    // bytes of a match or a stored block still to come
  uint32_t distance_ = 0;  // the match's distance
  unsigned nlit_ = 0, ndist_ = 0, ncodelen_ = 0, have_ = 0;  // a dynamic header's progress
  uint64_t taken_ = 0;
  uint32_t adler_ = 1;
};

void OwnInflater::MakeRoom() {
  uint8_t* const end = mem_->window + kWindow + kArea;
  if (size_t(end - out_) >= kArea / 2) return;
  std::memmove(mem_->window, out_ - kWindow, kWindow);
  out_ = mem_->window + kWindow;
}

InflateStep OwnInflater::Run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n) {
  InflateStep step;
  // Bytes are decoded past the room given, whatever it is: the fast loop then runs on, and
  // what does not fit waits for the next call.
  if (ready_ == out_ && held_ == Step::kStop) {
    MakeRoom();
    ready_ = out_;
    out_end_ = mem_->window + kWindow + kArea;
    soft_end_ = out_ + std::min(std::max(out_n, kAhead), size_t(out_end_ - out_));
    in_ = in_begin_ = in;
    in_end_ = in + in_n;
    held_ = Decode();
    step.consumed = size_t(in_ - in);
    taken_ += step.consumed;
  }
  step.produced = std::min(out_n, size_t(out_ - ready_));
  if (step.produced) {
    std::memcpy(out, ready_, step.produced);
    adler_ = Adler32(adler_, ready_, step.produced);
    ready_ += step.produced;
  }
  // The end, or the damage, comes after the last byte decoded before it.
  if (ready_ == out_ && held_ == Step::kEnd) step.status = InflateStep::kEnd;
  if (ready_ == out_ && held_ == Step::kBad) step.status = InflateStep::kCorrupt;
  return step;
}

OwnInflater::Step OwnInflater::Decode() {
  for (;;) {
    Step s = Step::kStop;
    switch (mode_) {
      case Mode::kHeader:
        s = Header();
        break;
      case Mode::kStoredLengths:
        s = StoredLengths();
        break;
      case Mode::kStored:
        s = Stored();
        break;
      case Mode::kCounts:
        s = Counts();
        break;
      case Mode::kCodeLenLengths:
        s = CodeLenLengths();
        break;
      case Mode::kLengths:
        s = Lengths();
        break;
      case Mode::kLitLen:
        s = LitLen();
        break;
      case Mode::kLenExtra:
        s = Extra(Mode::kDist);
        break;
      case Mode::kDist:
        s = Dist();
        break;
      case Mode::kDistExtra:
        s = Extra(Mode::kCopy);
        break;
      case Mode::kCopy:
        s = Copy();
        break;
      case Mode::kEnd:
        s = Step::kEnd;
        break;
      case Mode::kCorrupt:
        s = Step::kBad;
        break;
    }
    if (s != Step::kGo) return s;
  }
}

OwnInflater::Step OwnInflater::Header() {
  if (last_) {
    Drop(nbits_ & 7);  // the padding after the last block
    mode_ = Mode::kEnd;
    return Step::kEnd;
  }
  if (!Need(3)) return Step::kStop;
  last_ = bits_ & 1;
  const unsigned type = (bits_ >> 1) & 3;
  Drop(3);
  switch (type) {
    case 0:
      mode_ = Mode::kStoredLengths;
      return Step::kGo;
    case 1:
      litlen_ = FixedLitLenTable();
      pairs_ = FixedPairTable();
      dist_ = FixedDistTable();
      mode_ = Mode::kLitLen;
      return Step::kGo;
    case 2:
      mode_ = Mode::kCounts;
      return Step::kGo;
  }
  return Bad();
}

OwnInflater::Step OwnInflater::StoredLengths() {
  Drop(nbits_ & 7);
  if (!Need(32)) return Step::kStop;
  const uint32_t len = bits_ & 0xffff, nlen = (bits_ >> 16) & 0xffff;
  Drop(32);
  if (len != (~nlen & 0xffff)) return Bad();
  length_ = len;
  mode_ = Mode::kStored;
  return Step::kGo;
}

OwnInflater::Step OwnInflater::Stored() {
  // Whole bytes still in the bit buffer come first.
  while (length_ && nbits_ >= 8 && out_ < out_end_) {
    *out_++ = uint8_t(bits_);
    Drop(8);
    --length_;
  }
  const size_t n = std::min({size_t(length_), size_t(in_end_ - in_), size_t(out_end_ - out_)});
  std::memcpy(out_, in_, n);
  out_ += n;
  in_ += n;
  length_ -= uint32_t(n);
  if (length_) return Step::kStop;
  mode_ = Mode::kHeader;
  return Step::kGo;
}

OwnInflater::Step OwnInflater::Counts() {
  if (!Need(14)) return Step::kStop;
  nlit_ = 257 + (bits_ & 31);
  ndist_ = 1 + ((bits_ >> 5) & 31);
  ncodelen_ = 4 + ((bits_ >> 10) & 15);
  Drop(14);
  if (nlit_ > 286 || ndist_ > 30) return Bad();
  std::memset(mem_->codelen_lengths, 0, kCodeLenSymbols);
  have_ = 0;
  mode_ = Mode::kCodeLenLengths;
  return Step::kGo;
}

OwnInflater::Step OwnInflater::CodeLenLengths() {
  for (; have_ < ncodelen_; ++have_) {
    if (!Need(3)) return Step::kStop;
    mem_->codelen_lengths[kCodeLenOrder[have_]] = uint8_t(bits_ & 7);
    Drop(3);
  }
  if (!BuildTable(Alphabet::kCodeLen, mem_->codelen_lengths, kCodeLenSymbols, mem_->codelen)) {
    return Bad();
  }
  have_ = 0;
  mode_ = Mode::kLengths;
  return Step::kGo;
}

OwnInflater::Step OwnInflater::Lengths() {
  uint8_t* const lengths = mem_->lengths;
  const unsigned total = nlit_ + ndist_;
  while (have_ < total) {
    uint32_t e;
    unsigned code;
    if (!SlowDecode(mem_->codelen, kCodeLenBits, &e, &code)) return Step::kStop;
    const unsigned sym = Value(e);
    if (sym < 16) {
      Drop(code);
      lengths[have_++] = uint8_t(sym);
      continue;
    }
    // 16 repeats the last length 3-6 times, 17 and 18 give 3-10 and 11-138 zeros.
    const unsigned extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
    if (!Need(code + extra)) return Step::kStop;
    Drop(code);
    if (sym == 16 && have_ == 0) return Bad();
    const unsigned repeat = (sym == 18 ? 11 : 3) + (bits_ & Mask(extra));
    Drop(extra);
    if (have_ + repeat > total) return Bad();
    const uint8_t value = sym == 16 ? lengths[have_ - 1] : 0;
    std::memset(lengths + have_, value, repeat);
    have_ += repeat;
  }
  return LengthsDone();
}

OwnInflater::Step OwnInflater::LengthsDone() {
  const uint8_t* lengths = mem_->lengths;
  if (lengths[256] == 0) return Bad();  // a block must be able to end
  if (!BuildTable(Alphabet::kLitLen, lengths, nlit_, mem_->litlen) ||
      !BuildTable(Alphabet::kDist, lengths + nlit_, ndist_, mem_->dist)) {
    return Bad();
  }
  BuildPairs(mem_->litlen, mem_->pairs);
  litlen_ = mem_->litlen;
  pairs_ = mem_->pairs;
  dist_ = mem_->dist;
  mode_ = Mode::kLitLen;
  return Step::kGo;
}

// The next code in `table`, taking in bytes until the code is whole; its bits are not dropped
// (*code_bits of them, sub-table level included).
bool OwnInflater::SlowDecode(const uint32_t* table, unsigned root, uint32_t* entry,
                             unsigned* code_bits) {
  for (;;) {
    uint32_t e = table[bits_ & Mask(root)];
    unsigned need = CodeBits(e);
    if (e & kSubTable) {
      e = table[Value(e) + ((bits_ >> root) & Mask(SubBits(e)))];
      need = root + CodeBits(e);
    }
    if (need <= nbits_) {
      *entry = e;
      *code_bits = need;
      return true;
    }
    if (!PullByte()) return false;
  }
}

OwnInflater::Step OwnInflater::LitLen() {
  for (;;) {
    if (out_ >= soft_end_) return Step::kStop;
    if (size_t(in_end_ - in_) >= kFastInput && size_t(out_end_ - out_) >= kFastRoom) {
      const Step s = Fast();
      if (s != Step::kGo || mode_ != Mode::kLitLen) return s;
    }
    if (out_ == out_end_) return Step::kStop;
    uint32_t e;
    unsigned code;
    if (!SlowDecode(litlen_, kLitLenBits, &e, &code)) return Step::kStop;
    Drop(code);
    if (e & kLiteral) {
      *out_++ = uint8_t(Value(e));
      continue;
    }
    if (e & kBad) return Bad();
    if (e & kEndOfBlock) {
      mode_ = Mode::kHeader;
      return Step::kGo;
    }
    entry_ = e;
    mode_ = Mode::kLenExtra;
    return Step::kGo;
  }
}

// The extra bits of the length or distance in entry_, whose code is already dropped.
OwnInflater::Step OwnInflater::Extra(Mode next) {
  const unsigned extra = AllBits(entry_) - CodeBits(entry_);
  if (!Need(extra)) return Step::kStop;
  const uint32_t v = Value(entry_) + (uint32_t(bits_) & Mask(extra));
  Drop(extra);
  if (next == Mode::kDist) {
    length_ = v;
  } else {
    distance_ = v;
    if (distance_ > size_t(out_ - mem_->window)) return Bad();  // before the first byte
  }
  mode_ = next;
  return Step::kGo;
}

OwnInflater::Step OwnInflater::Dist() {
  uint32_t e;
  unsigned code;
  if (!SlowDecode(dist_, kDistBits, &e, &code)) return Step::kStop;
  Drop(code);
  if (e & kBad) return Bad();
  entry_ = e;
  mode_ = Mode::kDistExtra;
  return Step::kGo;
}

OwnInflater::Step OwnInflater::Copy() {
  if (size_t(out_end_ - out_) >= length_) {
    CopyMatch(out_, distance_, length_);
    out_ += length_;
    length_ = 0;
  }
  for (; length_ && out_ < out_end_; --length_, ++out_) *out_ = out_[-ptrdiff_t(distance_)];
  if (length_) return Step::kStop;
  mode_ = Mode::kLitLen;
  return Step::kGo;
}

// The fast loop: up to three entries of one or two literals per refill, or a length and
// distance (at most 48 bits with their extra bits) after one.
OwnInflater::Step OwnInflater::Fast() {
  const uint8_t* in = in_;
  uint8_t* out = out_;
  uint64_t bits = bits_;
  unsigned n = nbits_;
  const uint32_t* const litlen = litlen_;
  const uint32_t* const pairs = pairs_;
  const uint32_t* const dist = dist_;
  uint8_t* const window = mem_->window;
  Step result = Step::kGo;
  while (size_t(in_end_ - in) >= kFastInput && out < soft_end_ &&
         size_t(out_end_ - out) >= kFastRoom) {
    Refill(bits, n, in);
    uint32_t e = LookupLitLen(pairs, litlen, bits, n);
    if (e & kLiteral) {
      TakeLiterals(e, bits, n, out);
      e = LookupLitLen(pairs, litlen, bits, n);
      if (e & kLiteral) {
        TakeLiterals(e, bits, n, out);
        e = LookupLitLen(pairs, litlen, bits, n);
        if (e & kLiteral) {
          TakeLiterals(e, bits, n, out);
          continue;
        }
      }
      Refill(bits, n, in);
    }
    if (e & (kEndOfBlock | kBad)) [[unlikely]] {
      Take(e, bits, n);
      if (e & kBad) result = Bad();
      mode_ = e & kBad ? Mode::kCorrupt : Mode::kHeader;
      break;
    }
    const uint32_t length = Take(e, bits, n);
    const uint32_t d = LookupDist(dist, bits, n);
    const uint32_t distance = Take(d, bits, n);
    if ((d & kBad) || distance > size_t(out - window)) [[unlikely]] {
      result = Bad();
      break;
    }
    CopyMatch(out, distance, length);
    out += length;
  }
  // Whole bytes left in the bit buffer go back to the input they came from.
  const unsigned back = std::min<unsigned>(n >> 3, unsigned(in - in_begin_));
  in -= back;
  n -= back * 8;
  bits &= n ? ~uint64_t{0} >> (64 - n) : 0;
  in_ = in;
  out_ = out;
  bits_ = bits;
  nbits_ = n;
  return result;
}

}  // namespace

std::unique_ptr<Inflater> NewOwnInflater() {
  std::unique_ptr<OwnInflater> f(new (std::nothrow) OwnInflater());
  if (!f || !f->Init()) return nullptr;
  return f;
}

}  // namespace tp::png
