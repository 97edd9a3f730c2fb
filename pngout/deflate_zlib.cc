#include "pngout/deflate_zlib.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/adler32.h"
#include "common/png_format.h"
#include "pngout/pngout_texts.h"

namespace tp::deflate {
namespace {

// The input buffer: the window behind the parse, the current block's bytes (kept for its
// stored form), the lookahead, and a megabyte of room for new input, so slides (each rewrites
// the parser's heads) come once a megabyte or more. Pages the input never reaches are never
// touched.
constexpr size_t kInSize = ZlibStream::kBlockBytes + (size_t{1} << 20) + 2 * kWindowSize;

// Input fills the buffer up to here, and then slides whenever at least half of this can go
// (the window and the block not yet written move to the front), so a long stream keeps about
// a megabyte of the buffer in use, not all of it; the rest is for a block still growing.
constexpr size_t kSlideFrom = size_t{1} << 20;

}  // namespace

ZlibStream::ZlibStream() = default;
ZlibStream::~ZlibStream() = default;

// The output buffer for blocks of up to `in_size` input bytes.
constexpr size_t OutSize(size_t in_size) {
  return std::min(ZlibStream::kMaxPiece, BlockBound(in_size + kMaxMatch) + 8) + 16;
}

bool ZlibStream::Init(size_t row_size, size_t expected) {
  // A small input gets buffers of its own size, beside the tables: no mapping of megabytes for
  // a few kilobytes, and one arena in all.
  in_size_ = expected && expected < kInSize ? expected : kInSize;
  const bool small = in_size_ < kInSize;
  const size_t in_bytes = in_size_ + MatchParser::kPadding;
  const size_t symbol_bytes = kBlockSymbols * sizeof(Symbol);
  const size_t table_bytes = MatchParser::TableBytes(row_size, small ? in_size_ : 0);
  size_t arena_bytes = table_bytes;
  if (small) {
    arena_bytes +=
        Arena::Rounded(in_bytes) + Arena::Rounded(OutSize(in_size_)) + Arena::Rounded(symbol_bytes);
  }
  if (!arena_.Reserve(arena_bytes) || !parser_.Init(row_size, small ? in_size_ : 0, &arena_)) {
    return false;
  }
  if (small) {
    in_ = static_cast<uint8_t*>(arena_.Take(in_bytes));
    out_ = static_cast<uint8_t*>(arena_.Take(OutSize(in_size_)));
    symbols_ = static_cast<Symbol*>(arena_.Take(symbol_bytes));
  } else {
    in_store_.reset(new (std::nothrow) uint8_t[in_bytes]);
    out_store_.reset(new (std::nothrow) uint8_t[OutSize(kInSize)]);
    symbols_store_.reset(new (std::nothrow) Symbol[kBlockSymbols]);
    in_ = in_store_.get();
    out_ = out_store_.get();
    symbols_ = symbols_store_.get();
  }
  if (!in_ || !out_ || !symbols_) return false;
  block_ = BlockBuilder(symbols_);
  bits_.reset(new (std::nothrow) BitWriter(out_));
  if (!bits_) return false;
  bits_->PutBytes(png::kZlibHeader, sizeof png::kZlibHeader);
  return true;
}

bool ZlibStream::MakeRoom(size_t more) {
  if (!parser_.Reserve(total_ + more)) return false;
  if (in_size_ == kInSize || end_ + more <= in_size_) return true;
  std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[kInSize + MatchParser::kPadding]);
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[OutSize(kInSize)]);
  if (!in || !out) return false;
  std::memcpy(in.get(), in_, end_ + MatchParser::kPadding);
  bits_->MoveTo(out.get());
  in_store_ = std::move(in);
  out_store_ = std::move(out);
  in_ = in_store_.get();
  out_ = out_store_.get();
  in_size_ = kInSize;
  return true;
}

Status ZlibStream::Write(std::span<const uint8_t> data, StreamSink& sink) {
  if (!MakeRoom(data.size())) return pngout::kPngOutFailure.TooLarge(pngout::kOutOfMemory);
  while (!data.empty()) {
    // Keep the window behind the parse and the bytes of the block not yet written.
    const size_t pos = parser_.Position();
    const size_t keep = std::min(block_.Start(), pos > kWindowSize ? pos - kWindowSize : 0);
    if (end_ == kInSize || (end_ >= kSlideFrom && keep >= kSlideFrom / 2)) {
      std::memmove(in_, in_ + keep, end_ - keep);
      parser_.Slide(keep);
      end_ -= keep;
      block_.Slide(keep);
    }
    const size_t n = std::min(data.size(), (end_ < kSlideFrom ? kSlideFrom : kInSize) - end_);
    std::memcpy(in_ + end_, data.data(), n);
    // The compares read up to kPadding bytes past the input: zeros, never stale bytes.
    std::memset(in_ + end_ + n, 0, MatchParser::kPadding);
    adler_ = Adler32(adler_, data.data(), n);
    end_ += n;
    total_ += n;
    data = data.subspan(n);
    if (auto st = Run(false, sink); !st) return st;
  }
  return {};
}

Status ZlibStream::Finish(StreamSink& sink) {
  if (auto st = Run(true, sink); !st) return st;
  if (auto st = EmitBlock(true, sink); !st) return st;
  BitWriter& bits = *bits_;
  bits.AlignToByte();
  const uint8_t trailer[4] = {uint8_t(adler_ >> 24), uint8_t(adler_ >> 16), uint8_t(adler_ >> 8),
                              uint8_t(adler_)};
  bits.PutBytes(trailer, 4);
  auto st = sink.Take({bits.Data(), bits.Finished()});
  bits.Restart();
  return st;
}

Status ZlibStream::Run(bool ended, StreamSink& sink) {
  for (;;) {
    if (!parser_.Parse(in_, end_, ended, block_)) {
      return {};
    }
    if (block_.Early() && StoredIsCheapest(block_, parser_.Covered() - block_.Start())) {
      block_.Lengthen();
      continue;
    }
    if (auto st = EmitBlock(false, sink); !st) return st;
  }
}

Status ZlibStream::EmitBlock(bool final, StreamSink& sink) {
  BitWriter& bits = *bits_;
  const size_t covered = parser_.Covered();
  WriteBlock(bits, block_, {in_ + block_.Start(), covered - block_.Start()}, final,
             &parser_.Costs());
  bits.FlushWholeBytes();
  block_.Restart(covered);
  auto st = sink.Take({bits.Data(), bits.Finished()});
  bits.Restart();
  return st;
}

}  // namespace tp::deflate
