#include "input/png/idat_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/png_format.h"
#include "input/png/chunk_reader.h"

namespace tp::png {

IdatReader::IdatReader(LookaheadStream& in, uint32_t length, PngInflater inflater)
    : in_(in), inflater_(inflater), remain_(length), crc_(ChunkTypeCrc(kIDAT)) {}

IdatReader::~IdatReader() = default;

Status IdatReader::Init() {
  flate_ = NewInflater(inflater_);
  if (!flate_) return Fail(Error::Kind::kTooLarge, kFlateOutOfMemory);
  return {};
}

Status IdatReader::FillInput() {
  while (in_pos_ == in_end_) {
    if (remain_ == 0) {
      if (auto s = CheckCrc(in_, crc_); !s) return s;
      auto h = ReadChunkHeader(in_);
      if (!h) return std::unexpected(h.error());
      if (h->type != kIDAT) return kPngFailure.Invalid(kNotEnoughPixelData);
      remain_ = h->length;
      crc_ = ChunkTypeCrc(kIDAT);
      continue;
    }
    size_t want = std::min<size_t>(remain_, in_buf_.size());
    auto n = in_.Read(std::span(in_buf_.data(), want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return FailEof();
    crc_ = UpdateCrc(crc_, std::span(in_buf_.data(), *n));
    remain_ -= uint32_t(*n);
    in_pos_ = 0;
    in_end_ = *n;
  }
  return {};
}

Result<uint8_t> IdatReader::NextByte() {
  if (back_pos_ < back_end_) return back_[back_pos_++];
  if (in_pos_ == in_end_) {
    if (auto s = FillInput(); !s) return std::unexpected(s.error());
  }
  return in_buf_[in_pos_++];
}

Status IdatReader::ReadHeader() {
  uint8_t b[2];
  for (uint8_t& v : b) {
    auto c = NextByte();
    if (!c) return std::unexpected(c.error());
    v = *c;
  }
  if ((b[0] & 0x0f) != kZlibDeflate || (b[0] >> 4) > kZlibMaxWindow ||
      (b[0] << 8 | b[1]) % 31 != 0) {
    return Fail(Error::Kind::kInvalid, kZlibInvalidHeader);
  }
  if (b[1] & 0x20) {
    // Only the empty dictionary, whose Adler-32 is 1, can be honoured; it changes nothing.
    uint32_t id = 0;
    for (int i = 0; i < 4; ++i) {
      auto c = NextByte();
      if (!c) return std::unexpected(c.error());
      id = id << 8 | *c;
    }
    if (id != 1) return Fail(Error::Kind::kInvalid, kZlibInvalidDictionary);
  }
  return {};
}

Status IdatReader::ReadTrailer() {
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) {
    auto c = NextByte();
    if (!c) return std::unexpected(c.error());
    stored = stored << 8 | *c;
  }
  if (stored != adler_) return Fail(Error::Kind::kInvalid, kZlibInvalidChecksum);
  return {};
}

Result<size_t> IdatReader::Read(std::span<uint8_t> out) {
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

Error IdatReader::StepError(InflateStep::Status status) const {
  switch (status) {
    case InflateStep::kCorrupt:
      return Error::Of(Error::Kind::kInvalid,
                       TextOf(kFlateCorrupt, static_cast<unsigned long long>(flate_->Offset())));
    case InflateStep::kNoMemory:
      return Error::Of(Error::Kind::kTooLarge, kFlateOutOfMemory);
    default:  // a state the decoder should not reach; only damaged data could lead there
      return Error::Of(Error::Kind::kInvalid, kFlateInternal);
  }
}

Status IdatReader::Inflate(std::span<uint8_t> out, size_t* got) {
  // Short requests (narrow rows) are decoded ahead into the staging buffer, which saves an
  // inflater call per row; long ones go straight to their destination.
  const bool direct = out.size() >= staged_.size();
  uint8_t* dst = direct ? out.data() : staged_.data();
  const size_t room = direct ? std::min(out.size(), kZlibMaxCall) : staged_.size();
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
    Error e = StepError(step.status);
    // Bytes delivered together with an error are good: the error is reported once they are
    // used up, so a fault found while finishing the last row counts as found after it.
    if (step.produced == 0) return std::unexpected(std::move(e));
    pending_ = std::move(e);
    return {};
  }
  if (step.produced == 0 && step.consumed == 0) {
    if (in_pos_ != in_end_) return Fail(StepError(InflateStep::kCorrupt));
    return FillInput();
  }
  return {};
}

Status IdatReader::ReadRow(std::span<uint8_t> out) {
  auto n = Read(out);
  if (!n) {
    if (n.error().IsUnexpectedEof()) return kPngFailure.Invalid(kNotEnoughPixelData);
    return std::unexpected(n.error());
  }
  if (*n < out.size()) return kPngFailure.Invalid(kNotEnoughPixelData);
  return {};
}

Status IdatReader::Finish() {
  uint8_t extra;
  auto n = Read(std::span(&extra, 1));
  // Whatever fails here is reported under the prefix, even a text that already has it.
  if (!n) return kPngFailure.Wrap(std::move(n.error()));
  // Bytes already in the read-ahead buffer past the stream's end are not counted; bytes of the
  // chunk still unread are.
  if (*n != 0 || remain_ != 0) return kPngFailure.Invalid(kTooMuchPixelData);
  return CheckCrc(in_, crc_);
}

}  // namespace tp::png
