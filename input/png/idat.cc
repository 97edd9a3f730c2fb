#include "input/png/idat.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "input/png/chunk.h"

#if TP_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif
#if TP_ADLER32_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace tp::png {

// What one call of the inflater did.
struct InflateStep {
  enum Status { kOk, kEnd, kCorrupt, kNoMemory, kInternal };
  Status status = kOk;
  size_t consumed = 0;  // input bytes taken
  size_t produced = 0;  // output bytes written
};

#if TP_HAVE_ISAL
// ISA-L's streaming inflater: several times faster than zlib's on picture data. It takes in
// whole input pieces and keeps up to eight bytes in its bit buffer, so the bytes that follow
// the body are handed back at its end, and a corrupt stream's offset leaves them out.
class Inflater {
 public:
  bool Init() {
    isal_inflate_init(&s_);
    s_.crc_flag = ISAL_ZLIB_NO_HDR;  // keeps the Adler-32 of the output
    return true;
  }

  InflateStep Run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n) {
    s_.next_in = const_cast<uint8_t*>(in);
    s_.avail_in = uint32_t(in_n);
    s_.next_out = out;
    s_.avail_out = uint32_t(out_n);
    const int r = isal_inflate(&s_);
    InflateStep step;
    step.consumed = in_n - s_.avail_in;
    step.produced = out_n - s_.avail_out;
    taken_ += step.consumed;
    if (r == ISAL_INVALID_BLOCK || r == ISAL_INVALID_SYMBOL || r == ISAL_INVALID_LOOKBACK) {
      step.status = InflateStep::kCorrupt;
    } else if (r != ISAL_DECOMP_OK) {
      step.status = InflateStep::kInternal;
    } else if (s_.block_state == ISAL_BLOCK_FINISH) {
      step.status = InflateStep::kEnd;
    }
    return step;
  }

  // Input bytes the decoder has used, whole bytes still in its bit buffer not counted.
  uint64_t Offset() const { return taken_ - uint64_t(s_.read_in_length / 8); }

  // After the end: the Adler-32 of everything produced.
  uint32_t Adler() const { return s_.crc; }

  // After the end: the whole bytes taken in past the body, in stream order; returns how many.
  size_t TakeBack(uint8_t* out) {
    const int whole = s_.read_in_length / 8;
    const uint64_t bits = s_.read_in >> (s_.read_in_length % 8);
    for (int i = 0; i < whole; ++i) out[i] = uint8_t(bits >> (8 * i));
    return size_t(whole);
  }

 private:
  inflate_state s_;
  uint64_t taken_ = 0;
};
#else
// zlib in raw mode; it stops exactly at the end of the body. Where libdeflate is linked in
// anyway (the Windows build), its Adler-32 checks the output several times faster than zlib's.
class Inflater {
 public:
  ~Inflater() {
    if (ready_) inflateEnd(&z_);
  }

  bool Init() { return ready_ = inflateInit2(&z_, -15) == Z_OK; }

  InflateStep Run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n) {
    z_.next_in = const_cast<uint8_t*>(in);
    z_.avail_in = uInt(in_n);
    z_.next_out = out;
    z_.avail_out = uInt(out_n);
    const int r = inflate(&z_, Z_NO_FLUSH);
    InflateStep step;
    step.consumed = in_n - z_.avail_in;
    step.produced = out_n - z_.avail_out;
    if (step.produced) {
#if TP_ADLER32_LIBDEFLATE
      adler_ = libdeflate_adler32(adler_, out, step.produced);
#else
      adler_ = uint32_t(adler32(adler_, out, uInt(step.produced)));
#endif
    }
    if (r == Z_STREAM_END) {
      step.status = InflateStep::kEnd;
    } else if (r == Z_DATA_ERROR) {
      step.status = InflateStep::kCorrupt;
    } else if (r == Z_MEM_ERROR) {
      step.status = InflateStep::kNoMemory;
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      step.status = InflateStep::kInternal;
    }
    return step;
  }

  uint64_t Offset() const { return z_.total_in; }
  uint32_t Adler() const { return adler_; }
  size_t TakeBack(uint8_t*) { return 0; }

 private:
  z_stream z_{};
  bool ready_ = false;
  uint32_t adler_ = 1;
};
#endif

IdatStream::IdatStream(LookaheadStream& in, uint32_t length)
    : in_(in), remain_(length), crc_(TypeCrc(kIDAT)) {}

IdatStream::~IdatStream() = default;

Status IdatStream::Init() {
  flate_.reset(new (std::nothrow) Inflater());
  if (!flate_ || !flate_->Init()) return Fail("flate: out of memory");
  return {};
}

Status IdatStream::FillInput() {
  while (in_pos_ == in_end_) {
    if (remain_ == 0) {
      if (auto s = CheckCrc(in_, crc_); !s) return s;
      auto h = ReadChunkHeader(in_);
      if (!h) return std::unexpected(h.error());
      if (h->type != kIDAT) return FailInvalid("not enough pixel data");
      remain_ = h->length;
      crc_ = TypeCrc(kIDAT);
      continue;
    }
    size_t want = std::min<size_t>(remain_, in_buf_.size());
    auto n = in_.Read(std::span(in_buf_.data(), want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return FailEof();
    crc_ = UpdateCrc(crc_, in_buf_.data(), *n);
    remain_ -= uint32_t(*n);
    in_pos_ = 0;
    in_end_ = *n;
  }
  return {};
}

Result<uint8_t> IdatStream::NextByte() {
  if (back_pos_ < back_end_) return back_[back_pos_++];
  if (in_pos_ == in_end_) {
    if (auto s = FillInput(); !s) return std::unexpected(s.error());
  }
  return in_buf_[in_pos_++];
}

Status IdatStream::ReadHeader() {
  uint8_t b[2];
  for (uint8_t& v : b) {
    auto c = NextByte();
    if (!c) return std::unexpected(c.error());
    v = *c;
  }
  if ((b[0] & 0x0f) != 8 || (b[0] >> 4) > 7 || (b[0] << 8 | b[1]) % 31 != 0) {
    return Fail("zlib: invalid header");
  }
  if (b[1] & 0x20) {
    // Only the empty dictionary, whose Adler-32 is 1, can be honoured; it changes nothing.
    uint32_t id = 0;
    for (int i = 0; i < 4; ++i) {
      auto c = NextByte();
      if (!c) return std::unexpected(c.error());
      id = id << 8 | *c;
    }
    if (id != 1) return Fail("zlib: invalid dictionary");
  }
  return {};
}

Status IdatStream::ReadTrailer() {
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) {
    auto c = NextByte();
    if (!c) return std::unexpected(c.error());
    stored = stored << 8 | *c;
  }
  if (stored != adler_) return Fail("zlib: invalid checksum");
  return {};
}

Result<size_t> IdatStream::Read(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    if (staged_pos_ < staged_end_) {
      size_t n = std::min(out.size() - got, staged_end_ - staged_pos_);
      std::memcpy(out.data() + got, staged_.data() + staged_pos_, n);
      staged_pos_ += n;
      got += n;
      continue;
    }
    // A decompression error stays behind the good bytes decoded before it.
    if (pending_) return std::unexpected(*pending_);
    switch (phase_) {
      case Phase::kHeader:
        if (auto s = ReadHeader(); !s) return std::unexpected(s.error());
        phase_ = Phase::kBody;
        break;
      case Phase::kBody:
        if (auto s = Inflate(out.subspan(got), &got); !s) return std::unexpected(s.error());
        break;
      case Phase::kTrailer:
        if (auto s = ReadTrailer(); !s) return std::unexpected(s.error());
        phase_ = Phase::kDone;
        break;
      case Phase::kDone:
        return got;
    }
  }
  return got;
}

Status IdatStream::Inflate(std::span<uint8_t> out, size_t* got) {
  // Short requests (narrow rows) are decoded ahead into the staging buffer, which saves an
  // inflater call per row; long ones go straight to their destination.
  const bool direct = out.size() >= staged_.size();
  uint8_t* dst = direct ? out.data() : staged_.data();
  const size_t room = direct ? std::min<size_t>(out.size(), 1u << 30) : staged_.size();
  // The inflater may still hold output (a long match, a stored block) with no input left, so
  // it is asked first and new input is fetched only when it makes no progress.
  const InflateStep step = flate_->Run(in_buf_.data() + in_pos_, in_end_ - in_pos_, dst, room);
  in_pos_ += step.consumed;
  if (direct) {
    *got += step.produced;
  } else {
    staged_pos_ = 0;
    staged_end_ = step.produced;
  }
  if (step.status == InflateStep::kEnd) {
    adler_ = flate_->Adler();
    back_pos_ = 0;
    back_end_ = flate_->TakeBack(back_.data());
    phase_ = Phase::kTrailer;
    return {};
  }
  if (step.status != InflateStep::kOk) {
    Error e =
        Error::Text(step.status == InflateStep::kCorrupt
                        ? "flate: corrupt input before offset " + std::to_string(flate_->Offset())
                    : step.status == InflateStep::kNoMemory ? "flate: out of memory"
                                                            : "flate: internal error");
    // Bytes delivered together with an error are good: the error is reported once they are
    // used up, so a fault found while finishing the last row counts as found after it.
    if (step.produced == 0) return std::unexpected(std::move(e));
    pending_ = std::move(e);
    return {};
  }
  if (step.produced == 0 && step.consumed == 0) {
    if (in_pos_ != in_end_) {
      return Fail("flate: corrupt input before offset " + std::to_string(flate_->Offset()));
    }
    return FillInput();
  }
  return {};
}

Status IdatStream::ReadRow(std::span<uint8_t> out) {
  auto n = Read(out);
  if (!n) {
    if (n.error().IsUnexpectedEof()) return FailInvalid("not enough pixel data");
    return std::unexpected(n.error());
  }
  if (*n < out.size()) return FailInvalid("not enough pixel data");
  return {};
}

Status IdatStream::Finish() {
  uint8_t extra;
  auto n = Read(std::span(&extra, 1));
  if (!n) return FailInvalid(n.error().text);
  // Bytes already in the read-ahead buffer past the stream's end are not counted; bytes of the
  // chunk still unread are.
  if (*n != 0 || remain_ != 0) return FailInvalid("too much pixel data");
  return CheckCrc(in_, crc_);
}

}  // namespace tp::png
